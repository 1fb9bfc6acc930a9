// Objects, strings, arrays and the host's own classes, reached through the entries
// exactly as a library reaches them.
#include <cstring>
#include <functional>
#include <thread>

#include "host/builtins.h"
#include "hostbind/layout.h"
#include "tests/support/host_test.h"

namespace host {
namespace {

using ValuesTest = HostTest;

// Throwing with the entry's name turns a missing entry into a readable test failure instead of a
// call through a null pointer.
template <typename Fn>
Fn EntryOf(Host& host, const char* name) {
  auto fn = reinterpret_cast<Fn>(host.Resolve(name));
  if (fn == nullptr) throw CallError(std::string("unresolved ") + name);
  return fn;
}
// The one name serves as both the function type and the text to resolve, so the two can't drift
// apart. It expects a variable called host in scope.
#define ENTRY(name) EntryOf<hostbind::entry_type::name>(host, #name)

TEST_F(ValuesTest, ObjectsLiveUntilTheirLastReference) {
  Ref block = New("MemoryBlock", "Constructor(bytes as Integer)", 16);
  // A new object already carries one reference, which belongs to the caller. The lock makes it 2,
  // so the first unlock leaves the object in the books and the second removes it.
  EXPECT_EQ(host.RefCount(block), 1);
  ENTRY(REALLockObject)(block);
  ENTRY(REALLockObject)(nullptr);  // nil is ignored
  EXPECT_EQ(host.RefCount(block), 2);
  ENTRY(REALUnlockObject)(block);
  EXPECT_EQ(host.GetBooks().objects, 1u);
  ENTRY(REALUnlockObject)(block);
  ENTRY(REALUnlockObject)(nullptr);
  EXPECT_EQ(host.GetBooks().objects, 0u);
}

TEST_F(ValuesTest, StringsCarryTheirBytesAndLength) {
  // The zero in the middle shows that the length travels with the string: a count that stopped at
  // a terminator would give 1 instead of 3.
  const char bytes[] = {'a', '\0', 'b'};
  Ref text = ENTRY(REALBuildString)(bytes, 3);
  // Declarations are matched as exact text, inner spaces included. The last line of this test asks
  // for the same method without those spaces and gets null.
  auto lenB = reinterpret_cast<hostbind::loaded::LenB>(
      ENTRY(REALLoadGlobalMethod)(nullptr, "LenB( s as string ) as integer"));
  ASSERT_NE(lenB, nullptr);
  EXPECT_EQ(lenB(text), 3);
  EXPECT_EQ(std::memcmp(ENTRY(StringGetCString)(text), bytes, 3), 0);
  // This pair goes from 1 to 2 and back to 1, so the string must still be counted afterwards; only
  // the next unlock frees it.
  ENTRY(REALLockString)(text);
  ENTRY(REALUnlockString)(text);
  EXPECT_EQ(host.GetBooks().strings, 1u);
  ENTRY(REALUnlockString)(text);
  EXPECT_EQ(host.GetBooks().strings, 0u);

  // A null pointer is accepted when the length is 0, while a negative length gives null instead of
  // a string.
  Ref empty = ENTRY(REALBuildString)(nullptr, 0);
  EXPECT_EQ(lenB(empty), 0);
  ENTRY(REALUnlockString)(empty);
  EXPECT_EQ(ENTRY(REALBuildString)(bytes, -1), nullptr);
  EXPECT_EQ(ENTRY(REALLoadGlobalMethod)(nullptr, "LenB(s as string) as integer"), nullptr);
}

TEST_F(ValuesTest, ArraysKeepStorageAndCountWhereLibrariesReadThem) {
  // The argument is the highest index, not the count: 9 makes ten elements and -1 makes an empty
  // array. Anything lower, such as the -2 below, is refused with null.
  Ref array = ENTRY(RuntimeArrayCreateSingleDimBoundedArray)(hostbind::kArrayOfUInt8, 9);
  ASSERT_NE(array, nullptr);
  EXPECT_EQ(hostbind::ArrayCount(array), 10u);
  auto* storage = static_cast<uint8_t*>(hostbind::ArrayStorage(array));
  ASSERT_NE(storage, nullptr);
  storage[9] = 7;  // all ten elements are the array's (ASan checks)
  EXPECT_EQ(host.GetBooks().arrays, 1u);
  ENTRY(REALUnlockObject)(array);

  Ref none = ENTRY(RuntimeArrayCreateSingleDimBoundedArray)(hostbind::kArrayOfUInt8, -1);
  EXPECT_EQ(hostbind::ArrayCount(none), 0u);
  ENTRY(REALUnlockObject)(none);
  EXPECT_EQ(ENTRY(RuntimeArrayCreateSingleDimBoundedArray)(99, 3), nullptr);
  EXPECT_EQ(ENTRY(RuntimeArrayCreateSingleDimBoundedArray)(hostbind::kArrayOfUInt8, -2), nullptr);
}

TEST_F(ValuesTest, MemoryBlockThroughLoadedMethodsAndProperties) {
  Ref type = ENTRY(pluginObjectType)("MemoryBlock");
  // The instance is made here without its size; the constructor is then loaded by its declaration
  // and called like any other method, with the object as first argument.
  Owned block{ENTRY(CreateInstance)(type)};
  using Construct = void (*)(Ref, int32_t);
  auto construct = reinterpret_cast<Construct>(
      ENTRY(REALLoadObjectMethod)(block.get(), "Constructor(bytes as Integer)"));
  ASSERT_NE(construct, nullptr);
  construct(block.get(), 5);
  auto ptr = reinterpret_cast<hostbind::loaded::MemoryBlockPtr>(
      ENTRY(REALLoadObjectMethod)(block.get(), "Operator_Convert() As Ptr"));
  ASSERT_NE(ptr, nullptr);
  // The five letters fill the block exactly, so no terminator is copied.
  std::memcpy(ptr(block.get()), "hello", 5);

  int32_t size = 0;
  EXPECT_TRUE(ENTRY(REALGetPropValueInteger)(block.get(), "Size", &size));
  EXPECT_EQ(size, 5);
  EXPECT_TRUE(ENTRY(REALGetPropValueInt)(block.get(), "Size", &size));
  EXPECT_FALSE(ENTRY(REALGetPropValueInteger)(block.get(), "size", &size));  // exact names
  Ref none = nullptr;
  EXPECT_FALSE(ENTRY(REALGetPropValueObject)(block.get(), "Size", &none));  // not an object

  // The address is asked for again after the resize instead of reusing the earlier one. The
  // comparison covers the five old bytes and the three new ones, which must be zero.
  Set<int32_t>(block.get(), "Size", 8);  // grows, keeping the bytes
  EXPECT_EQ(std::memcmp(ptr(block.get()), "hello\0\0\0", 8), 0);
  // Only the case of "as" differs from the declaration that loaded above, and that is enough for
  // it not to be found.
  EXPECT_EQ(ENTRY(REALLoadObjectMethod)(block.get(), "Operator_Convert() as Ptr"), nullptr);
  EXPECT_EQ(ENTRY(pluginObjectType)("NoSuchClass"), nullptr);
  EXPECT_EQ(ENTRY(CreateInstance)(nullptr), nullptr);
}

TEST_F(ValuesTest, CreationCanBeMadeToFail) {
  host.FailCreating("MemoryBlock");
  EXPECT_EQ(ENTRY(CreateInstance)(ENTRY(pluginObjectType)("MemoryBlock")), nullptr);
}

// Out of memory, as a real host meets it: the chosen allocation gives nil (or a
// block without bytes), the ones before and after it succeed.
TEST_F(ValuesTest, TheNthAllocationFailsAndNothingElse) {
  // Each function makes one value and lets its Owned release it at once, so a call stands for
  // exactly one allocation of that kind and leaves nothing behind.
  const struct {
    const char* what;
    std::function<bool()> allocates;  // true when the allocation succeeded
  } kinds[] = {
      {"object", [] { return Owned{New("MemoryBlock")}.get() != nullptr; }},
      {"string", [&] { return Owned{ENTRY(REALBuildString)("ab", 2)}.get() != nullptr; }},
      {"array",
       [&] {
         return Owned{ENTRY(RuntimeArrayCreateSingleDimBoundedArray)(hostbind::kArrayOfUInt8, 3)}
                    .get() != nullptr;
       }},
  };
  for (const auto& kind : kinds) {
    SCOPED_TRACE(kind.what);
    // The count starts at this call: with 2, the first allocation succeeds, the second fails and
    // the third succeeds again. Setting it inside the loop restarts it for each kind.
    host.FailAllocation(2);
    EXPECT_TRUE(kind.allocates());
    EXPECT_FALSE(kind.allocates());
    EXPECT_TRUE(kind.allocates());
  }
  // A memory block's bytes are an allocation of their own.
  const size_t before = host.Allocations();
  // The object is the first allocation and its 16 bytes the second, so the object exists but
  // reports a size of 0. The failed attempt counts as well, hence the difference of 2.
  host.FailAllocation(2);
  Owned block{New("MemoryBlock", "Constructor(bytes as Integer)", 16)};
  ASSERT_NE(block.get(), nullptr);
  EXPECT_EQ(host.Allocations() - before, 2u);
  EXPECT_EQ(Get<int32_t>(block.get(), "Size"), 0);
  // With 0 neither of the next block's two allocations fails.
  host.FailAllocation(0);
  Owned whole{New("MemoryBlock", "Constructor(bytes as Integer)", 16)};
  EXPECT_EQ(Get<int32_t>(whole.get(), "Size"), 16);
}

TEST_F(ValuesTest, ProgressRecorderKeepsItsCalls) {
  Owned recorder{host.NewProgressRecorder()};
  EXPECT_EQ(host.ClassOf(recorder.get())->interfaces, std::vector<std::string>{"IProgressHandler"});
  auto onProgress = reinterpret_cast<hostbind::loaded::OnProgress>(
      ENTRY(REALLoadObjectMethod)(recorder.get(), "OnProgress(value as Integer,total as Integer)"));
  ASSERT_NE(onProgress, nullptr);
  onProgress(recorder.get(), 40, 100);
  onProgress(recorder.get(), 100, 100);
  const auto& calls = host.ProgressCalls(recorder.get());
  ASSERT_EQ(calls.size(), 2u);
  EXPECT_EQ(calls[1].value, 100);
  EXPECT_EQ(calls[1].total, 100);
}

TEST_F(ValuesTest, WithheldEntriesDoNotResolve) {
  // Resolving the entry first proves that the later null comes from withholding it and not from an
  // unknown name.
  EXPECT_NE(host.Resolve("REALLockObject"), nullptr);
  host.Withhold("REALLockObject");
  EXPECT_EQ(host.Resolve("REALLockObject"), nullptr);
  EXPECT_EQ(host.Resolve("NoSuchEntry"), nullptr);
}

TEST_F(ValuesTest, TypedCallsCheckTheDeclaration) {
  Owned block{New("MemoryBlock", "Constructor(bytes as Integer)", 4)};
  // Each throwing line is wrong in one respect: the result type, the argument's type, the number
  // of arguments, a parameter name that changes the declaration, the property's type, and an
  // unknown class. The last line makes a matching call, so the checks don't simply refuse
  // everything.
  EXPECT_THROW(Call<int32_t>(block.get(), "Operator_Convert() As Ptr"), CallError);
  EXPECT_THROW(Call(block.get(), "Constructor(bytes as Integer)", 1.0), CallError);
  EXPECT_THROW(Call(block.get(), "Constructor(bytes as Integer)"), CallError);
  EXPECT_THROW(Call(block.get(), "Constructor(size as Integer)", 4), CallError);
  EXPECT_THROW(Get<double>(block.get(), "Size"), CallError);
  EXPECT_THROW(New("NoSuchClass"), CallError);
  EXPECT_NE(Call<void*>(block.get(), "Operator_Convert() As Ptr"), nullptr);
}

#if !defined(_WIN32)
using ValuesDeathTest = HostTest;

TEST_F(ValuesDeathTest, MisuseAbortsWithAReason) {
  // This style runs the test program anew for the child process, which matters because the first
  // statement starts a thread.
  GTEST_FLAG_SET(death_test_style, "threadsafe");
  // The entry is resolved on the host's own thread, so that the call itself is the only thing done
  // from the other one. Even nil, which is otherwise ignored, must abort there.
  auto lock = ENTRY(REALLockObject);
  EXPECT_DEATH(std::thread([&] { lock(nullptr); }).join(), "from a thread other than the host's");
  Ref block = New("MemoryBlock");
  // This gives back the only reference; the unlock inside the death check is therefore one too
  // many.
  ENTRY(REALUnlockObject)(block);
  EXPECT_DEATH(ENTRY(REALUnlockObject)(block), "not a live host value|not live");
}
#endif

}  // namespace
}  // namespace host
