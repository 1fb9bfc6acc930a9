// List mode: the entry and modem list files.
#include <gtest/gtest.h>

#include "fakes.h"

namespace dialkeep::testing {
namespace {

const char kEntries[] = "C:\\Work\\rasentries.cfg";
const char kModems[] = "C:\\Work\\tapimdms.cfg";

TEST(Lists, NoEntriesAndNoModems) {
  Harness h;
  h.Start("");
  EXPECT_EQ(h.system.files.at(kEntries), "LAN|");
  EXPECT_EQ(h.system.files.at(kModems), "");
  // Even an empty phone book is asked with room for one record, 532 bytes, and that one call is
  // enough.
  EXPECT_EQ(h.phoneBook.bufferSizes, std::vector<uint32_t>{532});
  EXPECT_EQ(h.app.terminations, 1);
  EXPECT_FALSE(h.window.everVisible);
  EXPECT_EQ(h.system.files.at(kDialLog), "");
}

TEST(Lists, SeveralEntriesNeedASecondCall) {
  Harness h;
  h.phoneBook.names = {"Office", "Home", "Backup line"};
  h.tapi.names = {"Modem A", "ISDN B"};
  h.system.files[kEntries] = "stale|";
  h.system.files[kModems] = "stale|";
  h.Start("");
  // The first call has room for one of three records and learns the needed 1596 bytes; the second
  // passes exactly that size.
  EXPECT_EQ(h.phoneBook.bufferSizes, (std::vector<uint32_t>{532, 3 * 532}));
  EXPECT_EQ(h.system.files.at(kEntries), "LAN|Office|Home|Backup line|");
  EXPECT_EQ(h.system.files.at(kModems), "Modem A|ISDN B|");
  EXPECT_EQ(h.app.terminations, 1);
}

TEST(Lists, OneEntryFitsTheFirstCall) {
  Harness h;
  // The longest entry name, 256 characters, must come through uncut.
  h.phoneBook.names = {std::string(256, 'n')};
  h.Start("");
  EXPECT_EQ(h.phoneBook.bufferSizes.size(), 1u);
  EXPECT_EQ(h.system.files.at(kEntries), "LAN|" + std::string(256, 'n') + "|");
}

TEST(Lists, OtherErrorsListNoEntry) {
  Harness h;
  // The fake also reports a count of 7 here, which must be ignored; 621 is no request for more
  // room, so no second call follows.
  h.phoneBook.failWith = 621;
  h.Start("");
  EXPECT_EQ(h.system.files.at(kEntries), "LAN|");
  EXPECT_EQ(h.phoneBook.bufferSizes.size(), 1u);
}

TEST(Lists, ACountBeyondTheBufferIsNotRead) {
  Harness h;
  h.phoneBook.names = {"Office"};
  // The fake returns success with one filled record but a count of 1000, so reading must stop at
  // what the buffer holds.
  h.phoneBook.claimed = 1000;
  h.Start("");
  EXPECT_EQ(h.system.files.at(kEntries), "LAN|Office|");
}

TEST(Lists, GoToTheFolderAfterF) {
  Harness h;
  h.Start(" -f D:\\Out\\");
  EXPECT_EQ(h.system.files.at("D:\\Out\\rasentries.cfg"), "LAN|");
  EXPECT_EQ(h.system.files.at("D:\\Out\\tapimdms.cfg"), "");
  EXPECT_FALSE(h.system.files.count(kEntries));
  EXPECT_EQ(h.system.files.at(kDialLog), "");
}

TEST(Lists, AFailingModemListSkipsTheRestAndStillEnds) {
  Harness h;
  // LineDeviceNames() throws before the modem file is touched, so its old text survives; the entry
  // list is written earlier, and termination still follows.
  h.tapi.fails = true;
  h.system.files[kModems] = "old|";
  h.Start("");
  EXPECT_EQ(h.system.files.at(kEntries), "LAN|");
  EXPECT_EQ(h.system.files.at(kModems), "old|");  // its step was not reached
  EXPECT_EQ(h.app.terminations, 1);
}

TEST(Lists, AnUnwritableEntryListDoesNotStopTheModemList) {
  Harness h;
  // A refused write returns false and throws nothing, so the next list is still written.
  h.system.unwritable.insert(kEntries);
  h.tapi.names = {"Modem A"};
  h.Start("");
  EXPECT_FALSE(h.system.files.count(kEntries));
  EXPECT_EQ(h.system.files.at(kModems), "Modem A|");
  EXPECT_EQ(h.app.terminations, 1);
}

}  // namespace
}  // namespace dialkeep::testing
