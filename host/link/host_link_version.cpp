// The host's default control string: the short commit hash of the tree being built, the
// text the chip's firmware carries when built from the same revision.
#include "host_link.h"
#include "version_info.h"

std::string zoz::host::host_link_default_control_string() {
    return VERSION_GIT_HASH;
}
