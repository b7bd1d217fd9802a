// Submission::deserialize takes at most 64 times its input's size plus 1 MiB of heap at any moment,
// the factory's mutable deep copy included, whatever the input; a list that would need more is refused
// with error code 0. The inputs come from Python's plistlib (serialized_lists.py), which shares a
// container that occurs several times, as CoreFoundation's writer does.
#include "HeapCounter.h"
#include "SubmissionTestKinds.h"
#include "TestSupport.h"

#include <gtest/gtest.h>

#include <fstream>
#include <iterator>
#include <string>

using namespace submission_test;
using QenSubSDK::Submission;

namespace {

// Rebuilt expects a submission back; Refused expects null together with an error of code 0.
enum class Outcome { Rebuilt, Refused };

// The name serves three times: as the argument that selects the list in serialized_lists.py, after
// "U-" as the uuid expected in the rebuilt submission, and as the test's name suffix. Names must
// therefore be unique.
struct HeapCase {
    const char* name;
    Outcome outcome;

    // gtest finds this by argument-dependent lookup and prints the case's name instead of the
    // struct's raw bytes.
    friend void PrintTo(const HeapCase& c, std::ostream* os) { *os << c.name; }
};

// The shared empty array appears on both sides of the limit: 3000 occurrences are to be rebuilt,
// 100000 refused.
const HeapCase kCases[] = {
    {"shared-empty-array-100000", Outcome::Refused},
    {"shared-empty-dictionary-100000", Outcome::Refused},
    {"shared-arrays-of-shared-arrays", Outcome::Refused},
    {"shared-empty-array-3000", Outcome::Rebuilt},
    {"shared-string-100000", Outcome::Rebuilt},
    {"distinct-empty-arrays-20000", Outcome::Rebuilt},
    {"distinct-empty-dictionaries-20000", Outcome::Rebuilt},
    {"records-5000", Outcome::Rebuilt},
    {"detection", Outcome::Rebuilt},
    {"xml-distinct-empty-arrays-20000", Outcome::Rebuilt},
    {"xml-distinct-empty-dictionaries-20000", Outcome::Rebuilt},
    {"xml-records-5000", Outcome::Rebuilt},
    {"xml-detection", Outcome::Rebuilt},
    {"xml-dense-dictionaries", Outcome::Rebuilt},
    {"xml-dictionaries-between-blanks", Outcome::Rebuilt},
    {"xml-unknown-elements-between-blanks", Outcome::Refused},
    {"xml-comments-between-blanks", Outcome::Rebuilt},
};

// A file that cannot be opened yields an empty string, which the test's check on empty bytes
// catches.
std::string readFile(const std::string& path) {
    std::ifstream in(path, std::ios::binary);
    return std::string(std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>());
}

// Null and values of another type give -1, which no array count can equal, so a missing "count"
// property fails the comparison.
long long numberValue(const void* number) {
    long long value = -1;
    if (number != nullptr && CFGetTypeID(number) == CFNumberGetTypeID())
        CFNumberGetValue(static_cast<CFNumberRef>(number), kCFNumberLongLongType, &value);
    return value;
}

class SubmissionDeserializeHeap : public ::testing::TestWithParam<HeapCase> {
protected:
    // deserialize finds its factory through the binding, so this registration has to precede the
    // first case.
    static void SetUpTestSuite() {
        QenSubSDK::ServicesManager::get().createServiceBinding(
            "Heap", "Measured", "Kind", QenSubSDK::ServiceBinding(&rebuildTestSubmission));
    }
};

TEST_P(SubmissionDeserializeHeap, StaysWithinItsBudgetOrIsRefused) {
    qensub_test::TemporaryFolder folder;
    const std::string path = folder.file("serialized.plist");
    std::string output;
    // The script's error output is merged into its standard output, so a failing run shows its
    // traceback in the assertion message.
    ASSERT_EQ(qensub_test::runCommand("python3 " + qensub_test::sourceDir() +
                                          "/tests/submission/serialized_lists.py " + GetParam().name + " " +
                                          path + " 2>&1",
                                      &output),
              0)
        << output;
    const std::string bytes = readFile(path);
    ASSERT_FALSE(bytes.empty());
    ZCFObject<CFDataRef> data = cfData(bytes);

    CFErrorRef rawError = nullptr;
    long long peak = 0;
    // Declared outside the measured block so that the submission outlives the measurement.
    SubmissionPtr rebuilt;
    {
        // The block confines the measurement to the deserialize call; reading the file and
        // building the CFData come before it, and the peak must be read while the counter still
        // exists.
        HeapMeasurement heap;
        rebuilt = adopt(Submission::deserialize(data, &rawError));
        peak = heap.peak();
    }
    ZCFObject<CFErrorRef> error(rawError);

    // The budget is checked only where the heap is counted; the outcome checks below run either
    // way.
    if (heapIsCounted()) {
        // For 1000 bytes of input the limit is 64 * 1000 + 1048576 = 1112576 bytes.
        const long long limit = 64 * static_cast<long long>(bytes.size()) + (1 << 20);
        EXPECT_LE(peak, limit) << bytes.size() << " bytes of input";
    }
    if (GetParam().outcome == Outcome::Refused) {
        EXPECT_FALSE(rebuilt);
        ASSERT_NE(error.get(), nullptr);
        EXPECT_EQ(utf8(CFErrorGetDomain(error)), "com.qenvale.submissions");
        EXPECT_EQ(CFErrorGetCode(error), 0);
        return;
    }
    ASSERT_TRUE(rebuilt) << (error ? CFErrorGetCode(error) : -1);
    EXPECT_TRUE(*rebuilt == cfString(std::string("U-") + GetParam().name).get());
    const void* items = rebuilt->getSubmissionDataValue(CFSTR("k"));
    ASSERT_NE(items, nullptr);
    ASSERT_EQ(CFGetTypeID(items), CFArrayGetTypeID());
    // The list carries its own expected length in its properties, so a rebuilt array with lost
    // entries is noticed.
    EXPECT_EQ(CFArrayGetCount(static_cast<CFArrayRef>(items)),
              numberValue(rebuilt->getProperty(CFSTR("count"))));
}

INSTANTIATE_TEST_SUITE_P(Lists, SubmissionDeserializeHeap, ::testing::ValuesIn(kCases),
                         [](const ::testing::TestParamInfo<HeapCase>& param) {
                             // gtest allows only letters, digits and underscores here:
                             // "shared-empty-array-3000" becomes "shared_empty_array_3000".
                             std::string name;
                             for (const char* c = param.param.name; *c != '\0'; ++c)
                                 name += *c == '-' ? '_' : *c;
                             return name;
                         });

} // namespace
