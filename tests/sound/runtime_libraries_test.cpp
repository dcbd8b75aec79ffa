// The libraries opened at run time.
#include "sound/runtime_libraries/runtime_library.h"

#include <gtest/gtest.h>

#include <cstddef>
#include <string>

namespace {

using namespace sound;

// What the device layer opens at run time says why it cannot be used.
TEST(RuntimeLibraryTest, NamesAMissingLibraryOrFunction) {
    runtime_libraries::RuntimeLibrary missing("libno-such-library.so.7");
    EXPECT_FALSE(missing.ok());
    EXPECT_NE(missing.error().find("libno-such-library.so.7"), std::string::npos)
        << missing.error();
    size_t (*length)(const char*) = nullptr;
    EXPECT_FALSE(missing.Find("strlen", length));

    runtime_libraries::RuntimeLibrary libc("libc.so.6");
    ASSERT_TRUE(libc.Find("strlen", length));
    EXPECT_EQ(length("four"), 4u);
    EXPECT_TRUE(libc.ok());
    void (*none)() = nullptr;
    EXPECT_FALSE(libc.Find("no_such_function_here", none));
    EXPECT_FALSE(libc.ok());
    EXPECT_EQ(libc.error(), "libc.so.6 has no no_such_function_here");
}

}  // namespace
