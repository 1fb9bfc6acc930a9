/*
 * Checks the registered records of three small value classes, then calls their constructors,
 * properties and methods through the host as a program would. Members are looked up by declaration
 * text, so the strings here must match the registered ones down to the spaces. Tests on the
 * fixture start with a freshly loaded library and end with a check that the host's books balance,
 * which is why new references go into Owned. The last test makes its own hosts, because it breaks
 * object creation in a different way on each pass.
 */
#include <climits>
#include <string>
#include <vector>

#include "tests/support/host_test.h"

namespace host {
namespace {

// Adds loading and shorthand to HostTest. A load that fails is a fatal failure in SetUp, so the
// test body is skipped.
class ShapebaseTest : public HostTest {
 protected:
  void SetUp() override { LoadOrFail("shapebase"); }

  // The caller owns the new reference and must release it, here by wrapping it in Owned.
  static Ref NewPoint(int32_t x, int32_t y) {
    return New("Point", "Constructor(x as Integer,y as Integer)", x, y);
  }
  // Takes left, top, right and bottom in that order, and the caller owns the result. The edges are
  // kept as given, even when left exceeds right.
  static Ref NewRect(int32_t l, int32_t t, int32_t r, int32_t b) {
    return New("Rect", "Constructor(x1 as Integer,y1 as Integer,x2 as Integer,y2 as Integer)", l, t,
               r, b);
  }
  // Reads the edges in the order NewRect takes them, so a whole rectangle can be compared in one
  // expectation. The reference is only borrowed.
  static std::vector<int32_t> Edges(Ref rect) {
    return {Get<int32_t>(rect, "Left"), Get<int32_t>(rect, "Top"), Get<int32_t>(rect, "Right"),
            Get<int32_t>(rect, "Bottom")};
  }
};

// How a property is reached: "stored" (the marker), "handler" or "none".
std::string Access(void* word) {
  // Null means the property cannot be used in this direction, as with the setter of Clone.
  if (word == nullptr) return "none";
  // Any other non-null word counts as a handler. Which function it points to is not checked here;
  // the behaviour tests cover that.
  return word == hostbind::kStored ? "stored" : "handler";
}

// Classes, properties and methods are compared by index, so their order of registration is part of
// what is checked, along with names and exact declarations.
TEST_F(ShapebaseTest, RegistersTheThreeClassesExactly) {
  struct Property {
    std::string name, type, getter, setter;
    // Byte position within the instance data, which matters for stored properties: the four
    // Integer edges of Rect lie at 0, 4, 8 and 12. Properties served by handlers are expected to
    // register 0.
    size_t offset;
  };
  struct Expected {
    std::string name;
    // Bytes of instance data: two Integers make 8 for Point, four make 16 for Rect.
    size_t size;
    std::vector<Property> properties;
    std::vector<std::string> methods;
  };
  const std::vector<Expected> expected = {
      {"Point",
       8,
       {{"x", "Integer", "stored", "stored", 0},
        {"y", "Integer", "stored", "stored", 4},
        {"Clone", "Point", "handler", "none", 0}},
       {"Constructor()", "Constructor(x as Integer,y as Integer)",
        "Operator_Add(rval as Point) as Point"}},
      {"Rect",
       16,
       {{"Left", "Integer", "stored", "stored", 0},
        {"Top", "Integer", "stored", "stored", 4},
        {"Right", "Integer", "stored", "stored", 8},
        {"Bottom", "Integer", "stored", "stored", 12},
        {"Width", "Integer", "handler", "handler", 0},
        {"Height", "Integer", "handler", "handler", 0},
        {"Clone", "Rect", "handler", "none", 0}},
       {"Constructor()", "Constructor(x1 as Integer,y1 as Integer,x2 as Integer,y2 as Integer)",
        "Constructor(p1 as Point,p2 as Point)", "Offset(dx as Integer, dy as Integer)",
        "Inset(x as Integer, y as Integer)", "Contains(x as Integer, y as Integer) as Boolean",
        "Contains(pt as Point) as Boolean", "IsEmpty() as Boolean", "Union(r2 as Rect) as Rect",
        "Equal(r2 as Rect) as Boolean"}},
      {"UInt8Range",
       2,
       {{"Minimum", "UInt8", "handler", "handler", 0},
        {"Maximum", "UInt8", "handler", "handler", 0}},
       {"Constructor()", "Constructor(minimum as UInt8,maximum as UInt8)",
        "Equal(r2 as UInt8Range) as Boolean"}},
  };
  EXPECT_TRUE(host.Errors().empty());
  EXPECT_EQ(host.PluginVersion("shapebase"), 13);
  const auto classes = host.Classes("shapebase");
  // The loop below indexes both lists with the same counter, so a difference in length has to stop
  // the test here.
  ASSERT_EQ(classes.size(), expected.size());
  for (size_t c = 0; c < expected.size(); ++c) {
    const ClassInfo& cls = *classes[c];
    const Expected& want = expected[c];
    SCOPED_TRACE(want.name);
    EXPECT_EQ(cls.name, want.name);
    EXPECT_EQ(cls.superclass, nullptr);
    EXPECT_EQ(cls.dataSize, want.size);
    EXPECT_EQ(cls.dataOffset, kBaseDataOffset);
    EXPECT_EQ(cls.flags, 4u);
    EXPECT_EQ(cls.record->interfaces, nullptr);
    EXPECT_EQ(cls.constructor, nullptr);
    EXPECT_EQ(cls.destructor, nullptr);
    EXPECT_TRUE(cls.constants.empty() && cls.enums.empty());
    // Guards the indexing below. As an ASSERT it leaves the whole test, so the classes after this
    // one go unchecked.
    ASSERT_EQ(cls.properties.size(), want.properties.size());
    for (size_t p = 0; p < want.properties.size(); ++p) {
      const PropertyInfo& got = cls.properties[p];
      const Property& w = want.properties[p];
      EXPECT_EQ(got.name, w.name);
      EXPECT_EQ(got.type, w.type);
      EXPECT_EQ(Access(got.getter), w.getter) << w.name;
      EXPECT_EQ(Access(got.setter), w.setter) << w.name;
      EXPECT_EQ(got.offset, w.offset) << w.name;
      EXPECT_EQ(got.flags, 4u) << w.name;
    }
    ASSERT_EQ(cls.methods.size(), want.methods.size());
    for (size_t m = 0; m < want.methods.size(); ++m) {
      EXPECT_EQ(cls.methods[m].declaration, want.methods[m]);
      EXPECT_EQ(cls.methods[m].flags, 4u);
      EXPECT_EQ(cls.methods[m].assignHandler, nullptr);
    }
  }
}

// Sums wrap modulo 2^32 instead of saturating. For x, INT32_MAX + 1 becomes INT32_MIN; for y, -5 +
// INT32_MIN is 5 below the smallest value and comes round to INT32_MAX - 4.
TEST_F(ShapebaseTest, PointArithmeticWrapsAround) {
  Owned a{NewPoint(INT32_MAX, -5)};
  Owned b{NewPoint(1, INT32_MIN)};
  Owned sum{Call<Ref>(a.get(), "Operator_Add(rval as Point) as Point", b.get())};
  ASSERT_TRUE(sum);
  EXPECT_EQ(Get<int32_t>(sum.get(), "x"), INT32_MIN);
  EXPECT_EQ(Get<int32_t>(sum.get(), "y"), INT32_MAX - 4);
  EXPECT_EQ(Get<int32_t>(a.get(), "x"), INT32_MAX);  // operands unchanged

  // The clone is a separate object: changing x of the original to 7 leaves the clone at INT32_MAX.
  Owned clone{Get<Ref>(a.get(), "Clone")};
  Set<int32_t>(a.get(), "x", 7);
  EXPECT_EQ(Get<int32_t>(clone.get(), "x"), INT32_MAX);
  Owned empty{New("Point", "Constructor()")};
  EXPECT_EQ(Get<int32_t>(empty.get(), "y"), 0);
}

// Right and Bottom count as inside for Contains, yet Width is plainly Right minus Left. A
// rectangle is empty when a side is zero or negative.
TEST_F(ShapebaseTest, RectEdgesSizesAndTests) {
  Owned r{NewRect(0, 0, 10, 10)};
  EXPECT_TRUE(Call<bool>(r.get(), "Contains(x as Integer, y as Integer) as Boolean", 10, 10));
  EXPECT_FALSE(Call<bool>(r.get(), "Contains(x as Integer, y as Integer) as Boolean", 11, 10));
  EXPECT_FALSE(Call<bool>(r.get(), "IsEmpty() as Boolean"));
  EXPECT_EQ(Get<int32_t>(r.get(), "Width"), 10);

  Owned line{NewRect(5, 5, 5, 9)};  // empty, yet its edges are inside
  EXPECT_TRUE(Call<bool>(line.get(), "IsEmpty() as Boolean"));
  Owned p{NewPoint(5, 7)};
  EXPECT_TRUE(Call<bool>(line.get(), "Contains(pt as Point) as Boolean", p.get()));
  // A nil point is in no rectangle; the answer is False rather than an error.
  EXPECT_FALSE(Call<bool>(line.get(), "Contains(pt as Point) as Boolean", nullptr));

  Owned reversed{NewRect(10, 0, 0, 10)};  // never sorted
  EXPECT_EQ(Edges(reversed.get()), (std::vector<int32_t>{10, 0, 0, 10}));
  EXPECT_EQ(Get<int32_t>(reversed.get(), "Width"), -10);
  EXPECT_TRUE(Call<bool>(reversed.get(), "IsEmpty() as Boolean"));

  // Setting a size keeps Left and Top and moves the opposite edge: Right becomes 0 + -3, Bottom 0
  // + 4. A negative size is stored as it is.
  Set<int32_t>(r.get(), "Width", -3);
  Set<int32_t>(r.get(), "Height", 4);
  EXPECT_EQ(Edges(r.get()), (std::vector<int32_t>{0, 0, -3, 4}));

  // The first point gives Left and Top, the second Right and Bottom, with no sorting even though 3
  // > 1 and 4 > 2.
  Owned p1{NewPoint(3, 4)}, p2{NewPoint(1, 2)};
  Owned fromPoints{New("Rect", "Constructor(p1 as Point,p2 as Point)", p1.get(), p2.get())};
  EXPECT_EQ(Edges(fromPoints.get()), (std::vector<int32_t>{3, 4, 1, 2}));
  // A nil point gives edges 0, not what the new object's memory held.
  Owned firstNil{New("Rect", "Constructor(p1 as Point,p2 as Point)", nullptr, p2.get())};
  EXPECT_EQ(Edges(firstNil.get()), (std::vector<int32_t>{0, 0, 1, 2}));
  Owned secondNil{New("Rect", "Constructor(p1 as Point,p2 as Point)", p1.get(), nullptr)};
  EXPECT_EQ(Edges(secondNil.get()), (std::vector<int32_t>{3, 4, 0, 0}));
}

TEST_F(ShapebaseTest, RectOffsetInsetUnionEqual) {
  Owned r{NewRect(0, 0, 10, 10)};
  // Both edges of an axis move by the same amount: x goes from 0..10 to 2..12, y from 0..10 to
  // -3..7.
  Call(r.get(), "Offset(dx as Integer, dy as Integer)", 2, -3);
  EXPECT_EQ(Edges(r.get()), (std::vector<int32_t>{2, -3, 12, 7}));
  // Inset moves opposite edges towards each other. With x = -1, 2..12 widens to 1..13; with y = 1,
  // -3..7 narrows to -2..6.
  Call(r.get(), "Inset(x as Integer, y as Integer)", -1, 1);  // negative grows
  EXPECT_EQ(Edges(r.get()), (std::vector<int32_t>{1, -2, 13, 6}));

  Owned collapses{NewRect(0, 0, 10, 10)};
  // An inset that leaves an axis reversed clears the whole rectangle, including the vertical
  // edges, which were still 0..10.
  Call(collapses.get(), "Inset(x as Integer, y as Integer)", 6, 0);  // 6..4 is empty
  EXPECT_EQ(Edges(collapses.get()), (std::vector<int32_t>{0, 0, 0, 0}));

  // Union does not skip an empty operand. The zero rectangle still contributes its corner at 0,0,
  // so the result starts there and not at 5,5.
  Owned zero{New("Rect", "Constructor()")};
  Owned other{NewRect(5, 5, 10, 10)};
  Owned both{Call<Ref>(zero.get(), "Union(r2 as Rect) as Rect", other.get())};
  EXPECT_EQ(Edges(both.get()), (std::vector<int32_t>{0, 0, 10, 10}));
  EXPECT_EQ(Edges(zero.get()), (std::vector<int32_t>{0, 0, 0, 0}));
  EXPECT_EQ(Call<Ref>(zero.get(), "Union(r2 as Rect) as Rect", nullptr), nullptr);

  Owned copy{Get<Ref>(other.get(), "Clone")};
  EXPECT_TRUE(Call<bool>(copy.get(), "Equal(r2 as Rect) as Boolean", other.get()));
  // One differing edge is enough to make Equal false.
  Set<int32_t>(copy.get(), "Bottom", 11);
  EXPECT_FALSE(Call<bool>(copy.get(), "Equal(r2 as Rect) as Boolean", other.get()));
}

// Neither setter moves the other bound: a value that would cross it is replaced by that bound. The
// steps build on each other, so the order of the calls matters.
TEST_F(ShapebaseTest, RangeKeepsMinimumBelowMaximum) {
  const auto range = [](uint8_t min, uint8_t max) {
    return New("UInt8Range", "Constructor(minimum as UInt8,maximum as UInt8)", min, max);
  };
  // Maximum is raised to 200, where the setters below would instead limit the value being set.
  Owned r{range(200, 100)};  // the minimum wins
  EXPECT_EQ(Get<uint8_t>(r.get(), "Minimum"), 200);
  EXPECT_EQ(Get<uint8_t>(r.get(), "Maximum"), 200);
  Set<uint8_t>(r.get(), "Minimum", 255);  // above Maximum: stores Maximum
  EXPECT_EQ(Get<uint8_t>(r.get(), "Minimum"), 200);
  Set<uint8_t>(r.get(), "Minimum", 10);
  Set<uint8_t>(r.get(), "Maximum", 5);  // below Minimum: stores Minimum
  EXPECT_EQ(Get<uint8_t>(r.get(), "Maximum"), 10);
  Set<uint8_t>(r.get(), "Maximum", 250);
  EXPECT_EQ(Get<uint8_t>(r.get(), "Maximum"), 250);

  // By now r is 10..250, so the second range differs from it in Maximum alone.
  Owned same{range(10, 250)};
  Owned other{range(10, 249)};
  EXPECT_TRUE(Call<bool>(r.get(), "Equal(r2 as UInt8Range) as Boolean", same.get()));
  EXPECT_FALSE(Call<bool>(r.get(), "Equal(r2 as UInt8Range) as Boolean", other.get()));
  Owned empty{New("UInt8Range", "Constructor()")};
  EXPECT_EQ(Get<uint8_t>(empty.get(), "Maximum"), 0);
}

// Goes through the entry points a library resolves by name, not the test accessors. Each returns
// whether the read succeeded and puts the value in its last argument, so that value counts only
// after a true result.
TEST_F(ShapebaseTest, BlendEffectReadsPointCoordinatesByName) {
  Owned p{NewPoint(-4, 9)};
  auto read = reinterpret_cast<hostbind::entry_type::REALGetPropValueInteger>(
      host.Resolve("REALGetPropValueInteger"));
  int32_t x = 0, y = 0;
  EXPECT_TRUE(read(p.get(), "x", &x) && read(p.get(), "y", &y));
  EXPECT_EQ(x, -4);
  EXPECT_EQ(y, 9);
  Ref clone = nullptr;  // an object property read by name gives a reference to drop
  auto readObject = reinterpret_cast<hostbind::entry_type::REALGetPropValueObject>(
      host.Resolve("REALGetPropValueObject"));
  // A failed read must end the test here, before the reference is wrapped and used.
  ASSERT_TRUE(readObject(p.get(), "Clone", &clone));
  Owned owned{clone};
  EXPECT_EQ(Get<int32_t>(clone, "y"), 9);
}

// Without a class reference or a new object, the handlers that make objects
// return nil and write nothing.
TEST(ShapebaseWithoutObjects, ResultsAreNil) {
  for (const char* missing : {"pluginObjectType", "CreateInstance", "creation fails"}) {
    SCOPED_TRACE(missing);
    // A new host for each pass keeps one pass's withheld entry or creation failure out of the
    // next. It is declared before the Owned objects, so they are released while it still exists.
    Host host;
    ASSERT_TRUE(host.Load("shapebase")) << host.LastError();
    // Both objects have to be made before creation is disturbed below, since the handlers need
    // working operands.
    Owned p{New("Point", "Constructor(x as Integer,y as Integer)", 1, 2)};
    Owned r{New("Rect", "Constructor()")};
    if (std::string(missing) == "creation fails") {
      host.FailCreating("Point");
      host.FailCreating("Rect");
    } else {
      host.Withhold(missing);  // the library has not resolved it yet
    }
    EXPECT_EQ(Call<Ref>(p.get(), "Operator_Add(rval as Point) as Point", p.get()), nullptr);
    EXPECT_EQ(Get<Ref>(p.get(), "Clone"), nullptr);
    EXPECT_EQ(Call<Ref>(r.get(), "Union(r2 as Rect) as Rect", r.get()), nullptr);
    EXPECT_EQ(Get<Ref>(r.get(), "Clone"), nullptr);
    // Just p and r are left, so no failed call leaves a half-made object behind.
    EXPECT_EQ(host.GetBooks().objects, 2u);
    // The operand keeps its value, so the failed calls did not write their result into it.
    EXPECT_EQ(Get<int32_t>(p.get(), "x"), 1);
  }
}

}  // namespace
}  // namespace host
