/*
 * Holds the build's identity as one constant Version record, made from local constants and the
 * build macros of version_info.h. Each accessor reads the record it is given, or the build's own
 * record when given null. Target and firmware origin fall back to local constants rather than the
 * record. The dirty flag falls back to false, even when the build record says the build is dirty.
 */
#include "version/version.h"

#include "version_info.h"

namespace {

constexpr std::uint8_t kVersionMajor = 1;
constexpr std::uint8_t kVersionMinor = 1;
// The hardware target this image is built for (the kx9 board).
constexpr std::uint8_t kVersionTarget = 9;
constexpr const char* kVersionRelease = "1.1";
constexpr const char* kVersionOrigin = "Official";

constexpr Version kVersion = {
    VERSION_MAGIC,      kVersionMajor,   kVersionMinor,           VERSION_GIT_HASH, VERSION_GIT_BRANCH,
    VERSION_BUILD_DATE, kVersionRelease, kVersionTarget,          VERSION_BUILD_DIRTY != 0,
    kVersionOrigin,     VERSION_GIT_ORIGIN,
};

// A null pointer selects the build's own record.
const Version& own(const Version* v) { return v ? *v : kVersion; }

}  // namespace

// Points at the static record, so the pointer stays valid for the whole program.
const Version* version_get(void) { return &kVersion; }

const char* version_get_githash(const Version* v) { return own(v).git_hash; }
const char* version_get_gitbranch(const Version* v) { return own(v).git_branch; }
// Takes no record and always returns "0".
const char* version_get_gitbranchnum(void) { return "0"; }
const char* version_get_builddate(const Version* v) { return own(v).build_date; }
const char* version_get_version(const Version* v) { return own(v).version; }
// kVersionTarget is the same value the build record holds, so null and version_get() give one
// answer.
std::uint8_t version_get_target(const Version* v) { return v ? v->target : kVersionTarget; }
// A record that does not say otherwise is a clean build.
bool version_get_dirty_flag(const Version* v) { return v ? v->build_is_dirty : false; }
const char* version_get_firmware_origin(const Version* v) { return v ? v->firmware_origin : kVersionOrigin; }
const char* version_get_git_origin(const Version* v) { return own(v).git_origin; }
