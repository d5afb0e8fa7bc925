// A path: one line of text that, when too long, loses characters from its middle, keeping the
// file name.
#include "kit/behaviors/Behavior.h"

namespace kit {
namespace {

class Path : public Behavior {
 public:
  bool IsControl() const override { return false; }
  UINT TextEllipsis() const override { return DT_PATH_ELLIPSIS; }
};

}  // namespace

Behavior& PathBehavior() {
  static Path behavior;
  return behavior;
}

}  // namespace kit
