// Intrusive reference counting: the interface, and the template that adds the counter to a
// concrete class. Objects made this way delete themselves when the last reference goes.
#pragma once

#include <atomic>
#include <cstdint>
#include <utility>

namespace Common {

class IIntrusive {
public:
    virtual void AddRef() = 0;
    virtual void Release() = 0;

protected:
    ~IIntrusive() = default;  // only Release destroys, through the concrete type
};

template <typename T>
class DerivedIntrusive final : public T {
public:
    template <typename... Args>
    explicit DerivedIntrusive(Args&&... args) : T(std::forward<Args>(args)...) {}

    void AddRef() override { refCount.fetch_add(1, std::memory_order_relaxed); }

    void Release() override {
        if (refCount.fetch_sub(1, std::memory_order_acq_rel) == 1) delete this;
    }

private:
    std::atomic<std::int32_t> refCount{0};
};

}  // namespace Common
