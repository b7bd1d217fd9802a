// The trusted-caller service: registration by token and binding, and the verdict on this (signed)
// test program.
#include <QenBase/QenTrustedCaller.h>

#include <Security/SecBase.h>

#include <gtest/gtest.h>

#include <sys/mman.h>

namespace {

uint64_t tokenNow() {
    struct timeval now;
    gettimeofday(&now, nullptr);
    return QenTrustedCallerToken(now);
}

TEST(QenTrustedCaller, ARegisteredRecordGetsAVerdictThatTrustsThisSignedProgram) {
    TrustedCallerRegistration record;
    const uint64_t token = tokenNow();
    _QenTCQ(token, QenTrustedCallerBinding(token, &record));
    QenTrustedCallerVerdictFunction verdict = record.verdict.load();
    ASSERT_NE(nullptr, verdict);
    EXPECT_EQ(errSecSuccess, verdict());
    EXPECT_EQ(errSecSuccess, verdict());
}

TEST(QenTrustedCaller, ABindingThatLeadsNowhereInstallsNothing) {
    TrustedCallerRegistration record;
    const uint64_t token = tokenNow();
    const uint64_t binding = QenTrustedCallerBinding(token, &record);
    _QenTCQ(token + 1, binding);    // another token: another address
    _QenTCQ(token, binding ^ 0x10); // a neighbouring address
    _QenTCQ(token, QenTrustedCallerBinding(token, nullptr));
    // An address that is not mapped at all.
    void* gap = mmap(nullptr, 4096, PROT_NONE, MAP_PRIVATE | MAP_ANONYMOUS, -1, 0);
    ASSERT_NE(MAP_FAILED, gap);
    _QenTCQ(token, QenTrustedCallerBinding(token, static_cast<TrustedCallerRegistration*>(gap)));
    munmap(gap, 4096);
    EXPECT_EQ(nullptr, record.verdict.load());

    record.marker = 0; // not a record
    _QenTCQ(token, binding);
    EXPECT_EQ(nullptr, record.verdict.load());
}

} // namespace
