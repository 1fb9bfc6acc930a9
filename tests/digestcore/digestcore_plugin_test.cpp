// "MD5" and "HMAC_MD5" through our host: registration as the host sees it, the
// version gate, and the digests of host strings and MemoryBlock ranges.
#include <cstring>
#include <optional>
#include <string>
#include <vector>

#include "digestcore/md5.h"
#include "tests/support/host_test.h"
#include "tests/vectors/vector_file.h"

namespace host {
namespace {

using test_vectors::Bytes;
using test_vectors::FromHex;
using test_vectors::ReadVectors;
using test_vectors::ToHex;

constexpr const char* kKeyed = "Constructor(key as String)";
constexpr const char* kUpdate = "Update(data as String)";
constexpr const char* kUpdateBlock =
    "Update(data as MemoryBlock,start as Integer,length as Integer)";
constexpr const char* kFinal = "Final() as String";

class DigestcoreTest : public HostTest {
 protected:
  void SetUp() override { LoadOrFail("digestcore"); }

  Owned Str(const Bytes& bytes) {
    return Owned{host.NewString(
        std::string_view(reinterpret_cast<const char*>(bytes.data()), bytes.size()))};
  }

  Owned Hmac(const Bytes& key) {
    Owned k = Str(key);
    return Owned{New("HMAC_MD5", kKeyed, k.get())};
  }

  void Update(Ref object, const Bytes& data) {
    Owned s = Str(data);
    Call(object, kUpdate, s.get());
  }

  // A MemoryBlock holding the bytes.
  Owned Block(const Bytes& bytes) {
    Owned block{
        New("MemoryBlock", "Constructor(bytes as Integer)", static_cast<int32_t>(bytes.size()))};
    if (!bytes.empty())
      std::memcpy(Call<void*>(block.get(), "Operator_Convert() As Ptr"), bytes.data(),
                  bytes.size());
    return block;
  }

  // Final's result in hex, or nothing for nil.
  std::optional<std::string> Final(Ref object) {
    Owned digest{Call<Ref>(object, kFinal)};
    if (!digest) return std::nullopt;
    const std::string bytes = host.StringValue(digest.get());
    return ToHex(reinterpret_cast<const uint8_t*>(bytes.data()), bytes.size());
  }
};

TEST_F(DigestcoreTest, RegistersBothClassesExactly) {
  EXPECT_TRUE(host.Errors().empty());
  EXPECT_EQ(host.PluginVersion("digestcore"), 13);
  const auto classes = host.Classes("digestcore");
  ASSERT_EQ(classes.size(), 2u);
  const ClassInfo& md5 = *classes[0];
  const ClassInfo& hmac = *classes[1];
  EXPECT_EQ(md5.name, "MD5");
  EXPECT_EQ(hmac.name, "HMAC_MD5");
  EXPECT_EQ(md5.dataSize, 92u);
  EXPECT_EQ(hmac.dataSize, 176u);
  EXPECT_NE(md5.constructor, nullptr);
  EXPECT_NE(hmac.constructor, nullptr);  // unkeyed until "Constructor(key as String)"

  const std::vector<std::vector<std::string>> methods = {{kUpdate, kUpdateBlock, kFinal},
                                                         {kKeyed, kUpdate, kUpdateBlock, kFinal}};
  for (size_t c = 0; c < 2; ++c) {
    const ClassInfo& cls = *classes[c];
    SCOPED_TRACE(cls.name);
    EXPECT_EQ(cls.superclass, nullptr);
    EXPECT_EQ(cls.dataOffset, kBaseDataOffset);
    EXPECT_EQ(cls.flags, 4u);
    EXPECT_EQ(std::string(cls.record->interfaces), "IHashAlgorithm");
    EXPECT_EQ(cls.destructor, nullptr);
    EXPECT_TRUE(cls.properties.empty() && cls.constants.empty() && cls.enums.empty());
    ASSERT_EQ(cls.methods.size(), methods[c].size());
    for (size_t m = 0; m < methods[c].size(); ++m) {
      EXPECT_EQ(cls.methods[m].declaration, methods[c][m]);
      EXPECT_EQ(cls.methods[m].flags, 4u);
      EXPECT_EQ(cls.methods[m].assignHandler, nullptr);
    }
  }
  // The Update handlers are shared; Final is each class's own.
  for (const char* shared : {kUpdate, kUpdateBlock})
    EXPECT_EQ(host.FindMethod(md5, shared)->handler, host.FindMethod(hmac, shared)->handler);
  EXPECT_NE(host.FindMethod(md5, kFinal)->handler, host.FindMethod(hmac, kFinal)->handler);
}

// The library registers from host version 5.5; without REALGetRBVersion the
// version reads 0.0. It announces version 13 in every case.
TEST_F(DigestcoreTest, VersionGate) {
  const struct {
    double version;
    bool withholdVersion;
    size_t classes;
  } cases[] = {{5.5, false, 2}, {5.49, false, 0}, {2021.0, true, 0}, {100.0, false, 2}};
  for (const auto& c : cases) {
    SCOPED_TRACE(testing::Message() << c.version << (c.withholdVersion ? " withheld" : ""));
    RestartHost();
    host.SetVersion(c.version);
    if (c.withholdVersion) host.Withhold("REALGetRBVersion");
    LoadOrFail("digestcore");
    EXPECT_EQ(host.Classes("digestcore").size(), c.classes);
    EXPECT_EQ(host.PluginVersion("digestcore"), 13);
    EXPECT_TRUE(host.Errors().empty());
  }
}

// The RFC 1321 suite: each message in two Update calls at every split, strings
// and MemoryBlock ranges mixed; the raw 16 bytes come back.
TEST_F(DigestcoreTest, Md5VectorsInEverySplit) {
  for (const auto& v : ReadVectors("md5.txt")) {
    const Bytes m = v[0] == "-" ? Bytes{} : FromHex(v[0]);
    SCOPED_TRACE(v[0]);
    Bytes padded = {0xEE, 0xEE, 0xEE};  // the range starts 3 bytes into the block
    padded.insert(padded.end(), m.begin(), m.end());
    padded.push_back(0xEE);
    Owned block = Block(padded);
    for (size_t i = 0; i <= m.size(); ++i) {
      Owned md5{New("MD5")};
      Update(md5.get(), Bytes(m.begin(), m.begin() + i));
      Call(md5.get(), kUpdateBlock, block.get(), static_cast<int32_t>(3 + i),
           static_cast<int32_t>(m.size() - i));
      ASSERT_EQ(Final(md5.get()), v[1]) << i;
    }
  }
}

TEST_F(DigestcoreTest, Md5PaddingBoundaries) {
  for (const auto& v : ReadVectors("md5_repeat.txt")) {
    if (v[2].size() > 2) continue;  // the million-byte case is for the direct tests
    SCOPED_TRACE(v[2]);
    Owned md5{New("MD5")};
    Update(md5.get(), Bytes(std::stoul(v[2]), FromHex(v[1])[0]));
    EXPECT_EQ(Final(md5.get()), v[3]);
  }
}

// RFC 2202: each data in two Update calls at every split.
TEST_F(DigestcoreTest, HmacVectorsInEverySplit) {
  for (const auto& v : ReadVectors("hmac_md5.txt")) {
    const Bytes data = FromHex(v[1]);
    SCOPED_TRACE(v[0]);
    Owned block = Block(data);
    for (size_t i = 0; i <= data.size(); ++i) {
      Owned hmac = Hmac(FromHex(v[0]));
      Call(hmac.get(), kUpdateBlock, block.get(), 0, static_cast<int32_t>(i));
      Update(hmac.get(), Bytes(data.begin() + i, data.end()));
      ASSERT_EQ(Final(hmac.get()), v[2]) << i;
    }
  }
}

// Final does not restart: a second Final gives another value, and so does Final
// after more data; only the HMAC's Constructor brings back a keyed state.
TEST_F(DigestcoreTest, FinalTwiceDiffers) {
  Owned md5{New("MD5")};
  EXPECT_EQ(Final(md5.get()), "D41D8CD98F00B204E9800998ECF8427E");
  const auto second = Final(md5.get());
  ASSERT_TRUE(second);
  EXPECT_NE(*second, "D41D8CD98F00B204E9800998ECF8427E");
  EXPECT_EQ(second->size(), 32u);

  const Bytes key = FromHex("4A656665");
  const Bytes data = FromHex("7768617420646F2079612077616E7420666F72206E6F7468696E673F");
  Owned hmac = Hmac(key);
  Update(hmac.get(), data);
  const auto first = Final(hmac.get());
  EXPECT_EQ(first, "750C783E6AB0B503EAA86E310A5DB738");
  Update(hmac.get(), data);
  EXPECT_NE(Final(hmac.get()), first);
  Owned k = Str(key);
  Call(hmac.get(), kKeyed, k.get());
  Update(hmac.get(), data);
  EXPECT_EQ(Final(hmac.get()), first);
}

// Keys of 0 and 64 bytes are padded with zeros; a 65-byte key is hashed first;
// a nil key counts as empty.
TEST_F(DigestcoreTest, HmacKeyLengths) {
  const Bytes data = {'d', 'a', 't', 'a'};
  const auto hmacOf = [&](const Bytes& key) {
    Owned hmac = Hmac(key);
    Update(hmac.get(), data);
    return Final(hmac.get());
  };
  const auto empty = hmacOf({});
  EXPECT_EQ(empty, hmacOf(Bytes(64, 0)));
  Owned nilKeyed{New("HMAC_MD5", kKeyed, nullptr)};
  Update(nilKeyed.get(), data);
  EXPECT_EQ(Final(nilKeyed.get()), empty);

  const Bytes key65(65, 'k');
  Owned md5{New("MD5")};
  Update(md5.get(), key65);
  Owned digest{Call<Ref>(md5.get(), kFinal)};
  const std::string keyDigest = host.StringValue(digest.get());
  EXPECT_EQ(hmacOf(key65), hmacOf(Bytes(keyDigest.begin(), keyDigest.end())));
  EXPECT_NE(hmacOf(Bytes(64, 'k')), hmacOf(Bytes(63, 'k')));
}

// Ranges that do nothing: nil blocks and strings, length 0, and ranges outside
// the block. The state stays that of the empty message.
TEST_F(DigestcoreTest, IgnoredUpdates) {
  Owned block = Block(Bytes(16, 'x'));
  const struct {
    int32_t start, length;
  } ranges[] = {{0, 0},  {16, 0}, {-1, 4},         {0, -1},
                {13, 4}, {17, 0}, {2147483647, 2}, {8, 2147483647}};
  for (const char* className : {"MD5", "HMAC_MD5"}) {
    SCOPED_TRACE(className);
    const bool hmac = std::string(className) == "HMAC_MD5";
    Owned object = hmac ? Hmac({'k'}) : Owned{New(className)};
    Owned untouched = hmac ? Hmac({'k'}) : Owned{New(className)};
    Call(object.get(), kUpdate, nullptr);
    Call(object.get(), kUpdateBlock, nullptr, 0, 4);
    for (const auto& r : ranges) Call(object.get(), kUpdateBlock, block.get(), r.start, r.length);
    EXPECT_EQ(Final(object.get()), Final(untouched.get()));
  }

  // The last bytes of the block are inside it.
  Owned md5{New("MD5")}, expected{New("MD5")};
  Call(md5.get(), kUpdateBlock, block.get(), 12, 4);
  Update(expected.get(), Bytes(4, 'x'));
  EXPECT_EQ(Final(md5.get()), Final(expected.get()));
}

// An HMAC_MD5 whose Constructor never ran has no key: Final gives nil and changes
// nothing, however often Update was called; the Constructor then keys it.
TEST_F(DigestcoreTest, UnkeyedHmacGivesNil) {
  Owned hmac{New("HMAC_MD5")};
  EXPECT_EQ(Final(hmac.get()), std::nullopt);
  Update(hmac.get(), {'a', 'b', 'c'});
  EXPECT_EQ(Final(hmac.get()), std::nullopt);

  const auto vectors = ReadVectors("hmac_md5.txt");
  ASSERT_FALSE(vectors.empty());
  const auto& v = vectors[0];
  Owned key = Str(FromHex(v[0]));
  Call(hmac.get(), kKeyed, key.get());
  Update(hmac.get(), FromHex(v[1]));
  EXPECT_EQ(Final(hmac.get()), v[2]);
}

// Withheld entries: without REALBuildString Final gives nil and leaves the state
// as it was; without a MemoryBlock's address method a block update does nothing.
class DigestcoreWithheld : public DigestcoreTest {
 protected:
  void SetUp() override {}
};

TEST_F(DigestcoreWithheld, NoBuildStringGivesNil) {
  host.Withhold("REALBuildString");
  LoadOrFail("digestcore");
  Owned md5{New("MD5")};
  Update(md5.get(), {'a', 'b', 'c'});
  EXPECT_EQ(Call<Ref>(md5.get(), kFinal), nullptr);
  const auto* state =
      reinterpret_cast<const digestcore::Md5State*>(host.ClassOf(md5.get())->Data(md5.get()));
  EXPECT_EQ(state->count, 3u);  // not finalised
  EXPECT_EQ(state->bitsLow, 24u);
  Owned hmac = Hmac({'k'});
  EXPECT_EQ(Call<Ref>(hmac.get(), kFinal), nullptr);
}

TEST_F(DigestcoreWithheld, NoObjectMethodsIgnoresBlocks) {
  host.Withhold("REALLoadObjectMethod");
  LoadOrFail("digestcore");
  Owned block = Block({'a', 'b', 'c'});
  Owned md5{New("MD5")};
  Call(md5.get(), kUpdateBlock, block.get(), 0, 3);
  EXPECT_EQ(Final(md5.get()), "D41D8CD98F00B204E9800998ECF8427E");
}

// Where the host cannot tell a block's size, the range is read as the caller
// gave it, as on a host that offers no size at all.
TEST_F(DigestcoreWithheld, ABlockWhoseSizeCannotBeReadIsReadAsGiven) {
  host.Withhold("REALGetPropValueInteger");
  host.Withhold("REALGetPropValueInt");
  LoadOrFail("digestcore");
  Owned block = Block({'x', 'a', 'b', 'c'});
  Owned md5{New("MD5")};
  Call(md5.get(), kUpdateBlock, block.get(), 1, 3);
  EXPECT_EQ(Final(md5.get()), "900150983CD24FB0D6963F7D28E17F72");  // "abc"
}

}  // namespace
}  // namespace host
