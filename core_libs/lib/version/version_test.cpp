/*
 * Checks the build record against version.cpp's constants and the date format. Then it checks that
 * each accessor reads a caller's record and falls back to the build's values on null.
 */
#include "version/version.h"

#include <gtest/gtest.h>

#include <cstring>

TEST(Version, RecordCarriesTheBuildsIdentity) {
    const Version* v = version_get();
    EXPECT_EQ(v->magic, 0xBE40);
    EXPECT_EQ(v->major, 1);
    EXPECT_EQ(v->minor, 1);
    EXPECT_STRNE(v->git_hash, "");
    // Year, month and day joined by hyphens.
    ASSERT_EQ(std::strlen(v->build_date), 10u);
    EXPECT_EQ(v->build_date[4], '-');
    EXPECT_EQ(v->build_date[7], '-');
}

TEST(Version, AccessorsFallBackToTheBuildsOwnValues) {
    // Changing a copy shows that accessors read the record they are passed, not the build's.
    Version other = *version_get();
    other.git_hash = "cafe123";
    other.build_is_dirty = true;
    other.firmware_origin = "Lab";
    other.target = 3;
    EXPECT_STREQ(version_get_githash(&other), "cafe123");
    EXPECT_STREQ(version_get_githash(nullptr), version_get()->git_hash);
    EXPECT_TRUE(version_get_dirty_flag(&other));
    // On null the flag is false without reading the build record.
    EXPECT_FALSE(version_get_dirty_flag(nullptr));
    EXPECT_STREQ(version_get_firmware_origin(&other), "Lab");
    EXPECT_STREQ(version_get_firmware_origin(nullptr), "Official");
    EXPECT_EQ(version_get_target(&other), 3);
    EXPECT_EQ(version_get_target(nullptr), version_get()->target);
    EXPECT_STREQ(version_get_gitbranchnum(), "0");
}
