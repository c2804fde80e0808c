#include <base/gobject.h>

#include <gio/gio.h>
#include <gtest/gtest.h>

#include <functional>
#include <string>
#include <utility>

namespace {

using Ref = base::GObjectRef<GObject>;

// A plain object that tells when it is finalized.
struct Tracked {
    GObject* object = G_OBJECT(g_object_new(G_TYPE_OBJECT, nullptr));
    bool finalized = false;
    Tracked() {
        g_object_weak_ref(
            object, [](gpointer data, GObject*) { *static_cast<bool*>(data) = true; }, &finalized);
    }
    guint refs() const { return finalized ? 0 : object->ref_count; }
};

// Each case starts from a new object whose creation reference it owns, and leaves
// `left` references for the test to drop.
struct Case {
    std::string name;
    std::function<void(Tracked&)> act;
    guint left;
};

void PrintTo(const Case& c, std::ostream* out) {
    *out << c.name;
}

class GObjectRefTest : public testing::TestWithParam<Case> {};

TEST_P(GObjectRefTest, LeavesTheExpectedReferences) {
    Tracked tracked;
    GetParam().act(tracked);
    EXPECT_EQ(tracked.refs(), GetParam().left);
    for (guint i = 0; i < GetParam().left; ++i) {
        ASSERT_FALSE(tracked.finalized);
        g_object_unref(tracked.object);
    }
    EXPECT_TRUE(tracked.finalized);
}

INSTANTIATE_TEST_SUITE_P(Cases, GObjectRefTest,
                         testing::Values(Case{"AdoptReleasesOnDestruction",
                                              [](Tracked& t) {
                                                  auto owner = Ref::adopt(t.object);
                                                  EXPECT_EQ(owner.get(), t.object);
                                                  EXPECT_TRUE(owner);
                                                  EXPECT_EQ(t.refs(), 1u);
                                              },
                                              0},
                                         Case{"RefTakesItsOwn",
                                              [](Tracked& t) {
                                                  auto owner = Ref::ref(t.object);
                                                  EXPECT_EQ(t.refs(), 2u);
                                              },
                                              1},
                                         Case{"MoveConstructionHandsOver",
                                              [](Tracked& t) {
                                                  auto first = Ref::adopt(t.object);
                                                  Ref second(std::move(first));
                                                  EXPECT_FALSE(first);
                                                  EXPECT_EQ(second.get(), t.object);
                                                  EXPECT_EQ(t.refs(), 1u);
                                              },
                                              0},
                                         Case{"MoveAssignmentDropsWhatItHeld",
                                              [](Tracked& t) {
                                                  Tracked other;
                                                  auto target = Ref::adopt(other.object);
                                                  auto source = Ref::adopt(t.object);
                                                  target = std::move(source);
                                                  EXPECT_TRUE(other.finalized);
                                                  EXPECT_FALSE(source);
                                                  EXPECT_EQ(target.get(), t.object);
                                                  EXPECT_EQ(t.refs(), 1u);
                                              },
                                              0},
                                         Case{"SelfMoveKeepsTheObject",
                                              [](Tracked& t) {
                                                  auto owner = Ref::adopt(t.object);
                                                  auto& alias = owner;
                                                  owner = std::move(alias);
                                                  EXPECT_EQ(owner.get(), t.object);
                                                  EXPECT_EQ(t.refs(), 1u);
                                              },
                                              0},
                                         Case{"ResetDropsTheReference",
                                              [](Tracked& t) {
                                                  auto owner = Ref::ref(t.object);
                                                  owner.reset();
                                                  EXPECT_FALSE(owner);
                                                  EXPECT_EQ(t.refs(), 1u);
                                              },
                                              1},
                                         Case{"ResetAdoptsTheNewObject",
                                              [](Tracked& t) {
                                                  Tracked other;
                                                  auto owner = Ref::adopt(other.object);
                                                  owner.reset(t.object);
                                                  EXPECT_TRUE(other.finalized);
                                                  EXPECT_EQ(owner.get(), t.object);
                                                  EXPECT_EQ(t.refs(), 1u);
                                              },
                                              0},
                                         Case{"ResetToTheSameObjectKeepsOneReference",
                                              [](Tracked& t) {
                                                  auto owner = Ref::ref(t.object);
                                                  owner.reset(owner.release());
                                                  EXPECT_EQ(t.refs(), 2u);
                                              },
                                              1},
                                         Case{"ReleaseHandsTheReferenceBack",
                                              [](Tracked& t) {
                                                  auto owner = Ref::adopt(t.object);
                                                  GObject* back = owner.release();
                                                  EXPECT_EQ(back, t.object);
                                                  EXPECT_FALSE(owner);
                                              },
                                              1}),
                         [](const testing::TestParamInfo<Case>& info) { return info.param.name; });

TEST(GObjectRef, EmptyOwnersHoldNothing) {
    Ref by_default;
    auto adopted = Ref::adopt(nullptr);
    auto referenced = Ref::ref(nullptr);
    for (Ref* owner : {&by_default, &adopted, &referenced}) {
        EXPECT_FALSE(*owner);
        EXPECT_EQ(owner->get(), nullptr);
        owner->reset();
        EXPECT_EQ(owner->release(), nullptr);
    }
}

// The owner works on the derived types the code holds, not only GObject itself.
TEST(GObjectRef, OwnsADerivedType) {
    bool finalized = false;
    {
        auto cancellable = base::GObjectRef<GCancellable>::adopt(g_cancellable_new());
        g_object_weak_ref(
            G_OBJECT(cancellable.get()), [](gpointer data, GObject*) { *static_cast<bool*>(data) = true; },
            &finalized);
        g_cancellable_cancel(cancellable.get());
        EXPECT_TRUE(g_cancellable_is_cancelled(cancellable.get()));
    }
    EXPECT_TRUE(finalized);
}

}  // namespace
