// ZStMallocBlock: a heap block freed at scope end unless handed over.
#include <QenBase/ZStMallocBlock.h>

#include <gtest/gtest.h>

#include <cstdlib>
#include <cstring>

namespace {

TEST(ZStMallocBlock, GivesAWritableBlockOfTheSize) {
    ZStMallocBlock block(64, true);
    ASSERT_NE(block.Get(), nullptr);
    EXPECT_EQ(block.GetSize(), 64u);
    std::memset(block.Get(), 0xAB, block.GetSize());
}

TEST(ZStMallocBlock, ZeroSizeIsAValidEmptyBlock) {
    ZStMallocBlock block(0, true);
    EXPECT_NE(block.Get(), nullptr);
    EXPECT_EQ(block.GetSize(), 0u);
}

TEST(ZStMallocBlock, ReleaseHandsTheBlockOver) {
    void* handed = nullptr;
    {
        ZStMallocBlock block(16, false);
        handed = block.Release();
        EXPECT_EQ(block.Get(), nullptr);
        EXPECT_EQ(block.GetSize(), 0u);
    }
    ASSERT_NE(handed, nullptr);
    std::free(handed);
}

} // namespace
