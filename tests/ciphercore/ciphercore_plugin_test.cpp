// "BlowfishECB" and "BlowfishCBC" through our host: registration as the host sees
// it, the version gate, and the behaviours on host strings.
#include <cstring>
#include <optional>
#include <string>
#include <vector>

#include "tests/support/host_test.h"
#include "tests/vectors/vector_file.h"

namespace host {
namespace {

using test_vectors::Bytes;
using test_vectors::FromHex;
using test_vectors::ReadVectors;

constexpr const char* kKeyed = "Constructor(key as String)";
constexpr const char* kKeyedWithIv = "Constructor(key as String,iv as String)";
constexpr const char* kEncrypt = "Encrypt(data as String) as String";
constexpr const char* kDecrypt = "Decrypt(data as String) as String";
constexpr const char* kFinishEncrypt = "FinishEncrypt() as String";
constexpr const char* kFinishDecrypt = "FinishDecrypt() as String";
constexpr const char* kReset = "Reset()";
constexpr const char* kPadding = "PaddingBlockSize() as Integer";

// A String result: its bytes, or nothing for nil.
using Result = std::optional<Bytes>;

Bytes B(std::string_view text) {
  return Bytes(text.begin(), text.end());
}

class CiphercoreTest : public HostTest {
 protected:
  void SetUp() override { LoadOrFail("ciphercore"); }

  Owned Str(const Bytes& bytes) {
    return Owned{host.NewString(
        std::string_view(reinterpret_cast<const char*>(bytes.data()), bytes.size()))};
  }

  // A keyed object of the class; with an IV through the two-argument constructor.
  Owned Make(const char* className, const Bytes& key, const Result& iv = std::nullopt) {
    Owned k = Str(key);
    if (!iv) return Owned{New(className, kKeyed, k.get())};
    Owned v = Str(*iv);
    return Owned{New(className, kKeyedWithIv, k.get(), v.get())};
  }

  Result Take(Ref string) {
    Owned owned{string};
    if (!owned) return std::nullopt;
    EXPECT_TRUE(host.IsString(owned.get()));
    return B(host.StringValue(owned.get()));
  }

  // Encrypt or Decrypt of the bytes.
  Result Run(Ref object, const char* declaration, const Bytes& data) {
    Owned in = Str(data);
    return Take(Call<Ref>(object, declaration, in.get()));
  }

  Result Finish(Ref object, const char* declaration) {
    return Take(Call<Ref>(object, declaration));
  }
};

TEST_F(CiphercoreTest, RegistersBothClassesExactly) {
  EXPECT_TRUE(host.Errors().empty());
  EXPECT_EQ(host.PluginVersion("ciphercore"), 13);
  const auto classes = host.Classes("ciphercore");
  ASSERT_EQ(classes.size(), 2u);
  const ClassInfo& ecb = *classes[0];
  const ClassInfo& cbc = *classes[1];
  EXPECT_EQ(ecb.name, "BlowfishECB");
  EXPECT_EQ(cbc.name, "BlowfishCBC");

  const std::vector<std::vector<std::string>> methods = {
      {kKeyed, kEncrypt, kDecrypt, kFinishEncrypt, kFinishDecrypt, kReset, kPadding},
      {kKeyed, kKeyedWithIv, kEncrypt, kDecrypt, kFinishEncrypt, kFinishDecrypt, kReset, kPadding}};
  for (size_t c = 0; c < 2; ++c) {
    const ClassInfo& cls = *classes[c];
    SCOPED_TRACE(cls.name);
    EXPECT_EQ(cls.superclass, nullptr);
    EXPECT_EQ(cls.dataSize, sizeof(void*) == 4 ? 36u : 48u);
    EXPECT_EQ(cls.dataOffset, kBaseDataOffset);
    EXPECT_EQ(cls.flags, 4u);
    EXPECT_EQ(std::string(cls.record->interfaces), "IEncryptionAlgorithm");
    EXPECT_EQ(cls.interfaces, std::vector<std::string>{"IEncryptionAlgorithm"});
    EXPECT_NE(cls.constructor, nullptr);
    EXPECT_NE(cls.destructor, nullptr);
    EXPECT_TRUE(cls.constants.empty() && cls.enums.empty());
    ASSERT_EQ(cls.methods.size(), methods[c].size());
    for (size_t m = 0; m < methods[c].size(); ++m) {
      EXPECT_EQ(cls.methods[m].declaration, methods[c][m]);
      EXPECT_EQ(cls.methods[m].flags, 4u);
      EXPECT_EQ(cls.methods[m].assignHandler, nullptr);
    }
  }
  EXPECT_TRUE(ecb.properties.empty());
  ASSERT_EQ(cbc.properties.size(), 1u);
  const PropertyInfo& iv = cbc.properties[0];
  EXPECT_EQ(iv.name, "InitVector");
  EXPECT_EQ(iv.type, "String");
  EXPECT_EQ(iv.flags, 4u);
  EXPECT_EQ(iv.getter, nullptr);
  EXPECT_NE(iv.setter, nullptr);
  EXPECT_FALSE(iv.StoredSet());
}

// The library registers from host version 5.5; without REALGetRBVersion the
// version reads 0.0. It announces version 13 in every case.
TEST_F(CiphercoreTest, VersionGate) {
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
    LoadOrFail("ciphercore");
    EXPECT_EQ(host.Classes("ciphercore").size(), c.classes);
    EXPECT_EQ(host.PluginVersion("ciphercore"), 13);
    EXPECT_TRUE(host.Errors().empty());
  }
}

// Every published single-block vector in both classes (CBC from an all-zero
// chaining block), both directions, and the chaining vector with its IV.
TEST_F(CiphercoreTest, PublishedVectors) {
  for (const char* file : {"blowfish_ecb.txt", "blowfish_setkey.txt"}) {
    for (const auto& v : ReadVectors(file)) {
      SCOPED_TRACE(v[0] + " " + v[1]);
      for (const char* className : {"BlowfishECB", "BlowfishCBC"}) {
        Owned encrypter = Make(className, FromHex(v[0]));
        Owned decrypter = Make(className, FromHex(v[0]));
        EXPECT_EQ(Run(encrypter.get(), kEncrypt, FromHex(v[1])), FromHex(v[2])) << className;
        EXPECT_EQ(Run(decrypter.get(), kDecrypt, FromHex(v[2])), FromHex(v[1])) << className;
      }
    }
  }
  const auto cbc = ReadVectors("blowfish_cbc.txt");
  ASSERT_EQ(cbc.size(), 1u);
  const auto& v = cbc[0];
  Owned encrypter = Make("BlowfishCBC", FromHex(v[0]), FromHex(v[1]));
  EXPECT_EQ(Run(encrypter.get(), kEncrypt, FromHex(v[2])), FromHex(v[3]));
  Owned decrypter = Make("BlowfishCBC", FromHex(v[0]), FromHex(v[1]));
  EXPECT_EQ(Run(decrypter.get(), kDecrypt, FromHex(v[3])), FromHex(v[2]));
}

// The chaining vector's 29 published bytes fed in every split into three calls,
// empty pieces included: the outputs join to the one-call output and the
// remainder left for FinishEncrypt is the same.
TEST_F(CiphercoreTest, EverySplitGivesTheOutputOfOneCall) {
  const auto vectors = ReadVectors("blowfish_cbc.txt");
  ASSERT_EQ(vectors.size(), 1u);
  const auto& v = vectors[0];
  const Bytes key = FromHex(v[0]), iv = FromHex(v[1]);
  Bytes message = FromHex(v[2]);
  message.resize(29);
  const Bytes cipher = FromHex(v[3]);

  for (const char* className : {"BlowfishECB", "BlowfishCBC"}) {
    SCOPED_TRACE(className);
    const bool cbc = std::string(className) == "BlowfishCBC";
    const Result withIv = cbc ? Result(iv) : std::nullopt;
    Owned whole = Make(className, key, withIv);
    const Result expected = Run(whole.get(), kEncrypt, message);
    ASSERT_TRUE(expected && expected->size() == 24);
    if (cbc) {
      EXPECT_EQ(*expected, Bytes(cipher.begin(), cipher.begin() + 24));
    }
    const Result expectedRest = Finish(whole.get(), kFinishEncrypt);

    for (size_t i = 0; i <= message.size(); ++i) {
      for (size_t j = i; j <= message.size(); ++j) {
        Owned pieces = Make(className, key, withIv);
        Bytes out;
        const std::pair<size_t, size_t> ranges[] = {{0, i}, {i, j}, {j, message.size()}};
        for (auto [from, to] : ranges) {
          const Result part =
              Run(pieces.get(), kEncrypt, Bytes(message.begin() + from, message.begin() + to));
          ASSERT_TRUE(part);
          out.insert(out.end(), part->begin(), part->end());
        }
        ASSERT_EQ(out, *expected) << i << "," << j;
        ASSERT_EQ(Finish(pieces.get(), kFinishEncrypt), expectedRest) << i << "," << j;
      }
    }
  }
}

// 13 bytes give one block and keep 5, which FinishEncrypt returns unchanged as
// often as asked, until Reset. 5 bytes, then 3, give the block of all 8.
TEST_F(CiphercoreTest, RemaindersFinishAndReset) {
  const Bytes message = B("thirteen byte");
  for (const char* className : {"BlowfishECB", "BlowfishCBC"}) {
    SCOPED_TRACE(className);
    Owned object = Make(className, B("key"));
    const Result first = Run(object.get(), kEncrypt, message);
    ASSERT_TRUE(first);
    EXPECT_EQ(first->size(), 8u);
    EXPECT_EQ(Finish(object.get(), kFinishEncrypt), B(" byte"));
    EXPECT_EQ(Finish(object.get(), kFinishEncrypt), B(" byte"));
    EXPECT_EQ(Finish(object.get(), kFinishDecrypt), std::nullopt);
    Call(object.get(), kReset);
    EXPECT_EQ(Finish(object.get(), kFinishEncrypt), std::nullopt);

    // After Reset a CBC object chains from zero again, so the block repeats.
    EXPECT_EQ(Run(object.get(), kEncrypt, B("thirt")), Bytes{});
    EXPECT_EQ(Run(object.get(), kEncrypt, B("een")), first);

    EXPECT_EQ(Run(object.get(), kDecrypt, B("ab")), Bytes{});
    EXPECT_EQ(Finish(object.get(), kFinishDecrypt), B("ab"));
    EXPECT_EQ(Call<int32_t>(object.get(), kPadding), 8);
  }
}

TEST_F(CiphercoreTest, NilAndEmptyData) {
  Owned object = Make("BlowfishCBC", B("key"));
  EXPECT_EQ(Run(object.get(), kEncrypt, B("abc")), Bytes{});
  EXPECT_EQ(Take(Call<Ref>(object.get(), kEncrypt, nullptr)), std::nullopt);
  EXPECT_EQ(Take(Call<Ref>(object.get(), kDecrypt, nullptr)), std::nullopt);
  EXPECT_EQ(Run(object.get(), kEncrypt, Bytes{}), Bytes{});  // empty, not nil
  EXPECT_EQ(Finish(object.get(), kFinishEncrypt), B("abc"));
}

// "InitVector": the first 8 bytes of the string, zero-filled after a short one;
// Reset returns to it after the chain has moved on. Without an IV a CBC object
// chains from zero, so its first block is the ECB block.
TEST_F(CiphercoreTest, InitVectorSetsAndResetsTheChain) {
  const Bytes key = B("another key");
  const Bytes block = B("8 bytes!");
  Owned ecb = Make("BlowfishECB", key);
  Owned cbc = Make("BlowfishCBC", key);
  EXPECT_EQ(Run(cbc.get(), kEncrypt, block), Run(ecb.get(), kEncrypt, block));

  Owned iv = Str(B("abc"));
  Set<Ref>(cbc.get(), "InitVector", iv.get());
  Bytes mixed = block;
  for (int i = 0; i < 3; ++i) mixed[i] ^= "abc"[i];
  const Result expected = Run(ecb.get(), kEncrypt, mixed);
  EXPECT_EQ(Run(cbc.get(), kEncrypt, block), expected);
  EXPECT_NE(Run(cbc.get(), kEncrypt, block), expected);  // the chain moved on
  Call(cbc.get(), kReset);
  EXPECT_EQ(Run(cbc.get(), kEncrypt, block), expected);

  // Assigning leaves the remainders alone; nil and empty strings give zero.
  EXPECT_EQ(Run(cbc.get(), kEncrypt, B("rest")), Bytes{});
  Owned longIv = Str(B("abc\0\0\0\0\0 and more"));
  Set<Ref>(cbc.get(), "InitVector", longIv.get());
  EXPECT_EQ(Finish(cbc.get(), kFinishEncrypt), B("rest"));
  Call(cbc.get(), kReset);
  EXPECT_EQ(Run(cbc.get(), kEncrypt, block), expected);
  for (Ref zero : {Str(B("")).release(), Ref{nullptr}}) {
    Owned hold{zero};
    Set<Ref>(cbc.get(), "InitVector", zero);
    Call(cbc.get(), kReset);
    EXPECT_EQ(Run(cbc.get(), kEncrypt, block), Run(ecb.get(), kEncrypt, block));
  }

  EXPECT_THROW(Get<Ref>(cbc.get(), "InitVector"), CallError);  // it has no getter
}

// The object holds exactly one reference on the IV string it keeps, drops it
// when the IV is replaced, and when the object goes.
TEST_F(CiphercoreTest, InitVectorReferences) {
  Owned first = Str(B("first iv"));
  Owned second = Str(B("second iv"));
  {
    Owned cbc = Make("BlowfishCBC", B("key"));
    Set<Ref>(cbc.get(), "InitVector", first.get());
    EXPECT_EQ(host.RefCount(first.get()), 2);
    Set<Ref>(cbc.get(), "InitVector", first.get());
    EXPECT_EQ(host.RefCount(first.get()), 2);
    Set<Ref>(cbc.get(), "InitVector", second.get());
    EXPECT_EQ(host.RefCount(first.get()), 1);
    EXPECT_EQ(host.RefCount(second.get()), 2);
    Owned withIv{New("BlowfishCBC", kKeyedWithIv, first.get(), second.get())};
    EXPECT_EQ(host.RefCount(second.get()), 3);
  }
  EXPECT_EQ(host.RefCount(first.get()), 1);
  EXPECT_EQ(host.RefCount(second.get()), 1);
}

// Keys that agree in their first 72 bytes give the same results; the empty and nil
// keys act as the single byte 0. A second Constructor replaces the key.
// The stack below the caller's frame, where the calls it just made kept their
// locals: ClearStackBelow zeroes it (and so maps it), StackBelowHolds searches it.
constexpr size_t kStackArea = 16 * 1024;

[[gnu::noinline]] void ClearStackBelow() {
  unsigned char area[kStackArea];
  std::memset(area, 0, sizeof area);
  __asm__ __volatile__("" : : "r"(area) : "memory");  // the zeros are kept
}

// Reads memory no live frame owns, so not through the address sanitizer.
[[gnu::noinline]] __attribute__((no_sanitize("address"))) bool StackBelowHolds(
    const unsigned char* pattern, size_t size) {
  const auto* top = static_cast<const volatile unsigned char*>(__builtin_frame_address(0));
  for (const volatile unsigned char* at = top - kStackArea; at + size <= top; ++at) {
    size_t same = 0;
    while (same < size && at[same] == pattern[same]) ++same;
    if (same == size) return true;
  }
  return false;
}

// A step saves the chaining block and the remainders to go back to if its result
// cannot be given; that copy is wiped, not left on the stack.
TEST_F(CiphercoreTest, AStepLeavesNoChainOrRemainderOnTheStack) {
  static const unsigned char kIv[8] = {0x3c, 0x81, 0xf2, 0x4e, 0x97, 0x0b, 0xd6, 0x65};
  static const unsigned char kRest[7] = {0xa7, 0x3e, 0x91, 0x5c, 0x02, 0xd8, 0x6b};
  Owned object = Make("BlowfishCBC", B("stack key"), Bytes(kIv, kIv + 8));
  Owned rest = Str(Bytes(kRest, kRest + 7));
  Owned nothing = Str({});
  ClearStackBelow();
  Owned first{Call<Ref>(object.get(), kEncrypt, rest.get())};      // held back: the IV saved
  Owned second{Call<Ref>(object.get(), kEncrypt, nothing.get())};  // the remainder saved
  const bool chainLeft = StackBelowHolds(kIv, sizeof kIv);
  const bool restLeft = StackBelowHolds(kRest, sizeof kRest);
  EXPECT_FALSE(chainLeft);
  EXPECT_FALSE(restLeft);
  ASSERT_EQ(Finish(object.get(), kFinishEncrypt), Bytes(kRest, kRest + 7));  // the step ran
}

TEST_F(CiphercoreTest, KeyRules) {
  const Bytes block = B("12345678");
  Bytes key72(72, 'k');
  Bytes key80 = key72;
  key80.insert(key80.end(), 8, 'x');
  Owned a = Make("BlowfishECB", key72), b = Make("BlowfishECB", key80);
  EXPECT_EQ(Run(a.get(), kEncrypt, block), Run(b.get(), kEncrypt, block));

  Owned empty = Make("BlowfishECB", {}), zero = Make("BlowfishECB", Bytes{0});
  Owned nil{New("BlowfishECB", kKeyed, nullptr)};
  const Result expected = Run(zero.get(), kEncrypt, block);
  EXPECT_EQ(Run(empty.get(), kEncrypt, block), expected);
  EXPECT_EQ(Run(nil.get(), kEncrypt, block), expected);

  Owned k = Str(Bytes{0});
  Call(a.get(), kKeyed, k.get());
  EXPECT_EQ(Run(a.get(), kEncrypt, block), expected);
}

// An object whose Constructor method never ran has no key: Encrypt and Decrypt
// give nil and change nothing; the rest works.
TEST_F(CiphercoreTest, UnkeyedObjectGivesNil) {
  for (const char* className : {"BlowfishECB", "BlowfishCBC"}) {
    SCOPED_TRACE(className);
    Owned object{New(className)};
    EXPECT_EQ(Run(object.get(), kEncrypt, B("some data to encrypt")), std::nullopt);
    EXPECT_EQ(Run(object.get(), kDecrypt, B("some data to decrypt")), std::nullopt);
    EXPECT_EQ(Finish(object.get(), kFinishEncrypt), std::nullopt);
    EXPECT_EQ(Finish(object.get(), kFinishDecrypt), std::nullopt);
    Call(object.get(), kReset);
    EXPECT_EQ(Call<int32_t>(object.get(), kPadding), 8);

    Owned key = Str(B("late key"));
    Call(object.get(), kKeyed, key.get());
    Owned keyed = Make(className, B("late key"));
    EXPECT_EQ(Run(object.get(), kEncrypt, B("12345678")),
              Run(keyed.get(), kEncrypt, B("12345678")));
  }
}

// Withheld entries: without REALBuildString the results are nil; without the
// string-length function a string reads as empty; without the string locks an
// IV cannot be held, so assigning one does nothing.
class CiphercoreWithheld : public HostTest {
 protected:
  void Load(const char* withheld) {
    host.Withhold(withheld);
    LoadOrFail("ciphercore");
  }
};

TEST_F(CiphercoreWithheld, NoBuildStringGivesNil) {
  Load("REALBuildString");
  Owned key{host.NewString("key")}, data{host.NewString("0123456789abc")};
  Owned object{New("BlowfishECB", kKeyed, key.get())};
  EXPECT_EQ(Call<Ref>(object.get(), kEncrypt, data.get()), nullptr);
  EXPECT_EQ(Call<Ref>(object.get(), kDecrypt, data.get()), nullptr);
  EXPECT_EQ(Call<Ref>(object.get(), kFinishEncrypt), nullptr);
  EXPECT_EQ(host.GetBooks().strings, 2u);
}

// A key whose bytes cannot be read does not key the object (it would be keyed
// with the empty key): the object stays unkeyed and encrypts nothing.
TEST_F(CiphercoreWithheld, NoStringLengthLeavesTheObjectUnkeyed) {
  Load("REALLoadGlobalMethod");
  Owned key{host.NewString("key")}, data{host.NewString("0123456789abc")};
  for (const char* cls : {"BlowfishECB", "BlowfishCBC"}) {
    Owned object{New(cls, kKeyed, key.get())};
    EXPECT_EQ(Call<Ref>(object.get(), kEncrypt, data.get()), nullptr) << cls;
    EXPECT_EQ(Call<Ref>(object.get(), kDecrypt, data.get()), nullptr) << cls;
    EXPECT_EQ(Call<Ref>(object.get(), kFinishEncrypt), nullptr) << cls;
  }
}

TEST_F(CiphercoreWithheld, NoStringLocksKeepsNoIv) {
  Load("REALLockString");
  Owned key{host.NewString("key")}, iv{host.NewString("iv bytes")};
  Owned plain{New("BlowfishCBC", kKeyed, key.get())};
  Owned object{New("BlowfishCBC", kKeyed, key.get())};
  Set<Ref>(object.get(), "InitVector", iv.get());
  EXPECT_EQ(host.RefCount(iv.get()), 1);
  Owned block{host.NewString("12345678")};
  Owned a{Call<Ref>(object.get(), kEncrypt, block.get())};
  Owned b{Call<Ref>(plain.get(), kEncrypt, block.get())};
  EXPECT_EQ(host.StringValue(a.get()), host.StringValue(b.get()));
}

}  // namespace
}  // namespace host
