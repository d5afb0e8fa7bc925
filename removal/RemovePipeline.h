// Remove: the removal pipeline of the edition finder.
// Placeholder until the pipeline lands here: Remove does nothing yet.
#pragma once

#include "finder/ProductFinder.h"

namespace RemovalTool {

template <ProductID N>
void ProductFinder<N>::Remove() {
    // The removal pipeline lands here.
}

// The extra removal step of "PDF Vexlo 20"; does nothing until the removal engine provides it.
void ShutdownProductApps() {}

}  // namespace RemovalTool
