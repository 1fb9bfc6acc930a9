// The reference generator's drift checks: notes that match what a library
// registers give the reference, and every way of not matching is a problem
// naming the member.
#include "plughost/reference.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <sstream>
#include <string>
#include <vector>

#include "host/host.h"

namespace plughost {
namespace {

// Complete notes of the test libraries: bad_records' sound records (a module,
// classes, constants, an enumeration) and family_base's class with a method.
const char* const kRecordsNotes = R"(@library
What the records library holds.
@section Order
Load it first.
@module Sound
Sounds.
@const ANSWER = 42
The answer.
@const NEGATIVE = -1
Below zero.
@class GoodFirst
The first class.
@property Kind
Its layout.
@const ANSWER = 42
Again the answer.
@const NEGATIVE = -1
Again below zero.
@const MASK = &hFF
All bits.
@const PICTURE_COLORS = &70
Written without the h.
@enum Layout
Two layouts.
@entry RGB = 3
Three bytes.
@entry RGBA = 4
Four bytes.
@class GoodLast
The last class.
)";

const char* const kFamilyNotes = R"(@library
Animals.
@class Animal
An animal.
@property Legs
How many.
@method Grow(legs as Integer)
Sets the legs.
)";

// Holds one host with both libraries loaded, so each call to Write must name the library it
// documents. GoogleTest builds a new fixture for each test, and a failed ASSERT in SetUp keeps the
// test body from running.
class ReferenceTest : public ::testing::Test {
 protected:
  void SetUp() override {
    ASSERT_TRUE(host_.Load("bad_records")) << host_.LastError();
    ASSERT_TRUE(host_.Load("family_base")) << host_.LastError();
  }

  // Runs the generator on notes held in memory and returns its problems, an empty list when the
  // notes match. "notes.txt" is just the name put into messages; no such file is opened. The
  // generated text is handed over only when the caller passes a string for it, replacing what that
  // string held.
  std::vector<std::string> Write(const std::string& library, const std::string& notes,
                                 std::string* reference = nullptr) {
    std::istringstream in(notes);
    std::ostringstream out;
    auto problems = WriteReference(out, host_, library, in, "notes.txt");
    if (reference != nullptr) *reference = out.str();
    return problems;
  }

  host::Host host_;
};

// Changes the first occurrence only. Text that is not found fails the test and comes back
// unchanged, so a drift case whose "from" no longer fits the notes shows up as such, not just as a
// missing problem.
std::string Replace(std::string text, const std::string& from, const std::string& to) {
  const size_t at = text.find(from);
  EXPECT_NE(at, std::string::npos) << from;
  if (at != std::string::npos) text.replace(at, from.size(), to);
  return text;
}

TEST_F(ReferenceTest, CompleteNotesGiveTheRegisteredDeclarationsWithTheirProse) {
  std::string reference;
  EXPECT_EQ(Write("bad_records", kRecordsNotes, &reference), std::vector<std::string>{});
  // These are fragments looked up one by one, so their order in the reference is not checked.
  // Numbers in hex also show the value read: &hFF gives 255, while &70, lacking the h, gives 0.
  for (const char* expected : {
           "# bad_records\n\nWhat the records library holds.\n",
           "## Order\n\nLoad it first.\n",
           "## Module Sound\n\nSounds.\n",
           "- `ANSWER = 42`: The answer.\n",
           "## Class GoodFirst\n\nNo superclass. Implements no interface.\n\nThe first class.\n",
           "#### `Kind as Layout` (read/write)\n\nIts layout.\n",
           "- `MASK = &hFF` (255): All bits.\n",
           "- `PICTURE_COLORS = &70` (not a number our host can read: it reads as 0)",
           "### Enumeration `Layout as Integer`\n\nTwo layouts.\n\n- `RGB = 3`: Three bytes.\n",
           "Inherits [`GoodFirst`](#class-goodfirst). Implements `IHashAlgorithm`, "
           "`IEncryptionAlgorithm`.\n",
       })
    EXPECT_NE(reference.find(expected), std::string::npos) << expected << "\nin:\n" << reference;

  EXPECT_EQ(Write("family_base", kFamilyNotes, &reference), std::vector<std::string>{});
  EXPECT_NE(reference.find("#### `Grow(legs as Integer)`\n\nSets the legs.\n"), std::string::npos)
      << reference;
}

// Each case changes complete notes; every problem expected must be reported,
// and nothing else.
struct DriftCase {
  // Label shown when the case fails.
  const char* what;
  // Selects both the registered members to compare with and the notes to start from.
  const char* library;
  // Text to find in the complete notes. Its first occurrence is the one replaced, so it has to be
  // specific enough to hit the intended entry.
  const char* from;
  const char* to;
  // Complete messages, in any order. A number after "notes.txt:" is the line in the changed notes,
  // not in the complete ones.
  std::vector<std::string> problems;
};

// An entry matches by its exact declaration and its owner. A changed declaration therefore gives
// two problems, one for the registered member left without an entry and one for the entry that
// matches nothing; even "As" for "as" does this.
TEST_F(ReferenceTest, EveryMismatchIsReportedByName) {
  const DriftCase cases[] = {
      {"a member without an entry",
       "bad_records",
       "@entry RGBA = 4\nFour bytes.\n",
       "",
       {"notes.txt has no entry for entry \"RGBA = 4\" of enum Layout"}},
      {"an entry for a member that is not registered",
       "bad_records",
       "@class GoodLast\n",
       "@const GONE = 1\nNo more.\n@class GoodLast\n",
       {"notes.txt:29: const \"GONE = 1\" of class GoodFirst is not registered by bad_records"}},
      {"a declaration that differs",
       "family_base",
       "@method Grow(legs as Integer)",
       "@method Grow(legs As Integer)",
       {"notes.txt has no entry for method \"Grow(legs as Integer)\" of class Animal",
        "notes.txt:7: method \"Grow(legs As Integer)\" of class Animal is not registered by "
        "family_base"}},
      {"a constant whose value differs",
       "bad_records",
       "@const MASK = &hFF",
       "@const MASK = &hFE",
       {"notes.txt has no entry for const \"MASK = &hFF\" of class GoodFirst",
        "notes.txt:19: const \"MASK = &hFE\" of class GoodFirst is not registered by bad_records"}},
      {"a member under another owner",
       "bad_records",
       "@class GoodFirst\nThe first class.\n@property Kind\n",
       "@property Kind\n@class GoodFirst\nThe first class.\n",
       {"notes.txt has no entry for property \"Kind\" of class GoodFirst",
        "notes.txt:11: property \"Kind\" of module Sound is not registered by bad_records"}},
      {"an entry without text",
       "family_base",
       "How many.\n",
       "\n",
       {"notes.txt:5: property \"Legs\" of class Animal has no text"}},
      {"a second entry",
       "family_base",
       "@method Grow",
       "@property Legs\nAgain.\n@method Grow",
       {"notes.txt:7: property \"Legs\" of class Animal has a second entry"}},
      {"a malformed notes file",
       "family_base",
       "@library\nAnimals.\n",
       "Stray words.\n@library\nAnimals.\n@function Run()\nRuns.\n",
       {"notes.txt:1: text before the first entry", "notes.txt:4: unknown entry @function"}},
  };
  for (const DriftCase& c : cases) {
    // Converting one side to std::string compares the characters; two const char pointers would
    // compare addresses.
    const std::string notes =
        c.library == std::string("family_base") ? kFamilyNotes : kRecordsNotes;
    std::vector<std::string> problems = Write(c.library, Replace(notes, c.from, c.to));
    // Both lists are sorted so that the order of reporting does not matter. Comparing whole lists
    // then also fails on an extra or repeated problem.
    std::sort(problems.begin(), problems.end());
    std::vector<std::string> expected = c.problems;
    std::sort(expected.begin(), expected.end());
    EXPECT_EQ(problems, expected) << c.what;
  }
}

}  // namespace
}  // namespace plughost
