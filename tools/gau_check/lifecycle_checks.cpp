// The lifecycle group: the module's code run through the host's life of a
// gauge. Its checks are being written; until then the group is empty.
#include "check.h"

namespace gau_check {

std::span<const check> lifecycle_group() {
    return {};
}

}  // namespace gau_check
