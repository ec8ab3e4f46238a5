#include <gtest/gtest.h>

#include "ivi_session.h"
#include "session_services.hpp"
#include "session_table.hpp"

namespace {

using ivisession::NumberAllocator;
using ivisession::SessionServices;
using ivisession::SessionTable;

// A process could in principle use all 2^32 - 1 numbers; the last one must not
// wrap round to VI_NULL or to a number in use.
TEST(SessionTable, RunsOutAtTheEndOfTheRangeInsteadOfWrapping) {
    SessionTable table(NumberAllocator(0xFFFFFFFEu, 0xFFFFFFFFu));
    ViSession first = 0;
    ViSession second = 0;
    ASSERT_EQ(VI_SUCCESS, table.New(&first));
    ASSERT_EQ(VI_SUCCESS, table.New(&second));
    EXPECT_EQ(0xFFFFFFFEu, first);
    EXPECT_EQ(0xFFFFFFFFu, second);

    ViSession third = 12345;
    EXPECT_EQ(IVI_ERROR_OUT_OF_MEMORY, table.New(&third));
    EXPECT_EQ(12345u, third);

    // Disposing gives no number back.
    ivisession::ErrorRecord last;
    ASSERT_EQ(VI_SUCCESS, table.Dispose(first, &last));
    EXPECT_EQ(IVI_ERROR_OUT_OF_MEMORY, table.New(&third));
    EXPECT_NE(nullptr, table.Find(second));
}

TEST(SessionTable, ARangeStartingAtNullStartsAtOne) {
    SessionTable table(NumberAllocator(VI_NULL, 2));
    ViSession vi = 0;
    ASSERT_EQ(VI_SUCCESS, table.New(&vi));
    EXPECT_EQ(1u, vi);
}

TEST(SessionServices, ExhaustedTableFailsNewThroughTheServices) {
    SessionTable table(NumberAllocator(7, 7));
    SessionServices services(table);
    ViSession vi = 0;
    ASSERT_EQ(VI_SUCCESS, services.New(&vi));
    EXPECT_EQ(7u, vi);
    EXPECT_EQ(IVI_ERROR_OUT_OF_MEMORY, services.New(&vi));
    EXPECT_EQ(VI_SUCCESS, services.Dispose(7));
}

}  // namespace
