// Placing a set of chart labels: free spots are kept, crowded labels slide
// along the price axis to the nearest free spot or are dropped, the more
// important ones first, and nothing reaches into the band at the right.

#include "shell/LabelPlacement.h"

#include <gtest/gtest.h>

#include <cmath>
#include <limits>
#include <random>
#include <vector>

namespace velmora {

namespace LabelPlacement {
// How gtest shows a placement that differs.
void PrintTo(const Placed& p, std::ostream* os) {
    *os << "{(" << p.rect.x() << ", " << p.rect.y() << " " << p.rect.width() << "x"
        << p.rect.height() << ")" << (p.dropped ? " dropped" : "") << (p.moved ? " moved" : "")
        << "}";
}
}  // namespace LabelPlacement

namespace {
namespace VELMORA_UNITY_ID {

using LabelPlacement::Area;
using LabelPlacement::Label;
using LabelPlacement::Options;
using LabelPlacement::Placed;

// A label 60 wide and 16 high centred on y, starting at x.
Label at(double x, double y, double priority, bool movable = true, double minLeft = 0) {
    return Label{QRectF(x, y - 8, 60, 16), priority, movable, minLeft};
}

Placed stays(const Label& l) { return Placed{l.rect, false, false}; }
Placed slid(const Label& l, double dx, double dy) {
    return Placed{l.rect.translated(dx, dy), false, dy != 0};
}
Placed dropped(const Label& l) { return Placed{l.rect, true, false}; }

const Area kArea{0, 400, 500};

TEST(LabelPlacement, Cases) {
    struct Case {
        const char* name;
        std::vector<Label> labels;
        std::vector<Placed> expected;
        Options options = {};
        Area area = kArea;
    };
    const Label a = at(100, 200, 3), b = at(100, 200, 2), c = at(100, 200, 1);
    const Label above = at(100, 184, 3), below = at(100, 216, 3), further = at(100, 234, 3);
    const Label middle = at(100, 200, 1);
    const Label fixed = at(100, 200, 0, false), mover = at(120, 200, 9);
    const Label left = at(100, 200, 1), right = at(160, 200, 1);
    const Label bottom = at(100, 392, 2), bottomLow = at(100, 392, 1);
    const Label wide = Label{QRectF(470, 92, 60, 16), 1, true, 400};
    const Label stuck = Label{QRectF(470, 92, 60, 16), 1, true, 460};
    const Label unseen = at(100, -40, 1), seen = at(100, -40, 0);
    const double inf = std::numeric_limits<double>::infinity();
    const Label broken = Label{QRectF(100, inf, 60, 16), 1, true, 0};
    const Label first = at(100, 100, 5), second = at(100, 100, 5);
    const Case cases[] = {
        {"room for all: nothing moves",
         {at(100, 100, 1), at(100, 140, 2), at(300, 100, 3)},
         {stays(at(100, 100, 1)), stays(at(100, 140, 2)), stays(at(300, 100, 3))}},
        // Listed least important first: the order of the list does not decide.
        {"one spot: the lesser ones slide, down first, then up",
         {c, b, a},
         {slid(c, 0, -18), slid(b, 0, 18), stays(a)}},
        {"the nearest free spot, up when below is taken",
         {above, below, further, middle},
         {stays(above), stays(below), stays(further), slid(middle, 0, -34)}},
        {"a fixed label only blocks",
         {mover, fixed},
         {slid(mover, 0, 18), stays(fixed)}},
        {"side by side is no overlap", {left, right}, {stays(left), stays(right)}},
        {"no free spot within reach: the less important is dropped",
         {b, a},
         {dropped(b), stays(a)},
         Options{2, 10}},
        {"a move stays inside the area",
         {bottom, bottomLow},
         {stays(bottom), slid(bottomLow, 0, -18)}},
        {"kept out of the band at the right by a move left", {wide}, {slid(wide, -30, 0)}},
        {"no room left of the band: dropped", {stuck}, {dropped(stuck)}},
        {"out of sight: left alone and blocking nothing",
         {unseen, seen},
         {stays(unseen), stays(seen)}},
        {"a non-finite spot is dropped", {broken, at(100, 100, 0)}, {dropped(broken), stays(at(100, 100, 0))}},
        {"equal importance: the first in the list keeps its spot",
         {first, second},
         {stays(first), slid(second, 0, 18)}},
        {"no labels", {}, {}},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        const std::vector<Placed> got = LabelPlacement::place(c.labels, c.area, c.options);
        ASSERT_EQ(got.size(), c.expected.size());
        for (std::size_t i = 0; i < got.size(); ++i) {
            // A spot at infinity equals nothing, not even itself.
            if (!std::isfinite(c.expected[i].rect.top())) {
                EXPECT_TRUE(got[i].dropped) << i;
                continue;
            }
            EXPECT_EQ(got[i], c.expected[i]) << i;
        }
    }
}

// Crowds of labels of mixed sizes, many at one price: whatever is kept
// overlaps nothing else kept and stays clear of the band.
TEST(LabelPlacement, CrowdsNeverOverlap) {
    std::mt19937 random(38);
    std::uniform_real_distribution<double> y(150, 250), x(300, 480), w(30, 140), prio(0, 10);
    for (int round = 0; round < 200; ++round) {
        std::vector<Label> labels;
        const int n = 3 + round % 12;
        for (int i = 0; i < n; ++i) {
            const double at = round % 3 == 0 ? 200 : y(random);
            labels.push_back(Label{QRectF(x(random), at - 8, w(random), 16), prio(random),
                                   i != 0, 4});
        }
        const std::vector<Placed> placed = LabelPlacement::place(labels, kArea);
        ASSERT_EQ(placed.size(), labels.size());
        for (std::size_t i = 0; i < placed.size(); ++i) {
            if (placed[i].dropped) continue;
            if (labels[i].movable) {
                EXPECT_LE(placed[i].rect.right(), kArea.keepOutX + 1e-9);
            }
            EXPECT_LE(std::abs(placed[i].rect.center().y() - labels[i].rect.center().y()), 60.0);
            for (std::size_t j = i + 1; j < placed.size(); ++j) {
                if (placed[j].dropped) continue;
                EXPECT_FALSE(placed[i].rect.intersects(placed[j].rect))
                    << "round " << round << ": " << i << " and " << j;
            }
        }
        // Fixed labels are never moved or dropped.
        for (std::size_t i = 0; i < placed.size(); ++i)
            if (!labels[i].movable) {
                EXPECT_EQ(placed[i], (Placed{labels[i].rect, false, false}));
            }
    }
}

// The ordered set: side by side, the labels read top to bottom in the order
// of the spots they asked for (their prices'), whatever their importance.
TEST(LabelPlacementInOrder, Cases) {
    struct Case {
        const char* name;
        std::vector<Label> labels;
        std::vector<Placed> expected;
        Options options = {};
        Area area = kArea;
    };
    // The crowd seen on a chart: a session level, a less important level 8
    // under it and the more important wall 26 under it; 18 apart they fit
    // only as one group, in their order, spread about where they asked.
    const Label high = at(100, 200, 4), r1 = at(100, 208, 2), wall = at(100, 226, 5);
    const Label a = at(100, 200, 3), b = at(100, 200, 2), c = at(100, 200, 1);
    const Label fixed = at(100, 200, 0, false), justAbove = at(120, 198, 9),
                justBelow = at(120, 203, 9);
    const Label topBox = Label{QRectF(0, 0, 300, 50), 0, false, 0};
    const Label underBox = at(100, 20, 1), underBox2 = at(100, 30, 1);
    const Label left = at(100, 200, 1), right = at(160, 200, 1), bridge = at(130, 202, 1);
    const Label near0 = at(100, 10, 1), near1 = at(100, 12, 1);
    const Label p1 = at(100, 200, 1), p2 = at(100, 200, 7), p3 = at(100, 200, 3);
    const Label wide = Label{QRectF(470, 92, 60, 16), 1, true, 400};
    const Label unseen = at(100, -40, 1);
    // In the band: the last price's tag stays, a held one 5 over it moves
    // up past it, still in the band.
    const Label lastTag = Label{QRectF(500, 192, 74, 16), 0, false, 0, true};
    const Label heldTag = Label{QRectF(501, 180, 72, 30), 9, true, 0, true};
    const double inf = std::numeric_limits<double>::infinity();
    const Label broken = Label{QRectF(100, inf, 60, 16), 1, true, 0};
    const Case cases[] = {
        {"room for all: nothing moves",
         {at(100, 100, 1), at(100, 140, 2), at(300, 100, 3)},
         {stays(at(100, 100, 1)), stays(at(100, 140, 2)), stays(at(300, 100, 3))}},
        {"a crowd keeps its price order, the middle one between",
         {wall, high, r1},
         {slid(wall, 0, 10.0 / 3), slid(high, 0, -20.0 / 3), slid(r1, 0, 10.0 / 3)}},
        {"one spot: list order, spread about it",
         {c, b, a},
         {slid(c, 0, -18), stays(b), slid(a, 0, 18)}},
        {"a fixed label: each goes past on the side it asked for",
         {justBelow, fixed, justAbove},
         {slid(justBelow, 0, 218 - 203), stays(fixed), slid(justAbove, 0, 182 - 198)}},
        {"no room on the side asked for: the other side",
         {underBox, underBox2, topBox},
         {slid(underBox, 0, 60 - 20), slid(underBox2, 0, 78 - 30), stays(topBox)}},
        {"side by side only through another: still one column",
         {left, right, bridge},
         {slid(left, 0, -52.0 / 3), slid(right, 0, 2.0 / 3), slid(bridge, 0, 50.0 / 3)}},
        {"cut by the top edge: inside, the next one under it",
         {near0, near1},
         {slid(near0, 0, 8 - 10), slid(near1, 0, 26 - 12)}},
        {"no room within reach: the least important of the crowd goes",
         {p1, p2, p3},
         {dropped(p1), slid(p2, 0, -9), slid(p3, 0, 9)},
         Options{2, 10}},
        {"kept out of the band at the right by a move left", {wide}, {slid(wide, -30, 0)}},
        {"a tag of the band stays in it, moved only along the price axis",
         {heldTag, lastTag},
         {slid(heldTag, 0, (192 - 2 - 15) - 195), stays(lastTag)}},
        {"out of sight: left alone", {unseen}, {stays(unseen)}},
        {"a non-finite spot is dropped",
         {broken, at(100, 100, 0)},
         {dropped(broken), stays(at(100, 100, 0))}},
        {"no labels", {}, {}},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        const std::vector<Placed> got = LabelPlacement::placeInOrder(c.labels, c.area, c.options);
        ASSERT_EQ(got.size(), c.expected.size());
        for (std::size_t i = 0; i < got.size(); ++i) {
            if (!std::isfinite(c.expected[i].rect.top())) {
                EXPECT_TRUE(got[i].dropped) << i;
                continue;
            }
            EXPECT_EQ(got[i].dropped, c.expected[i].dropped) << i;
            EXPECT_EQ(got[i].moved, c.expected[i].moved) << i;
            EXPECT_NEAR(got[i].rect.top(), c.expected[i].rect.top(), 1e-9) << i;
            EXPECT_NEAR(got[i].rect.left(), c.expected[i].rect.left(), 1e-9) << i;
        }
    }
}

// Crowds of labels of mixed sizes and importance, many at one price, among
// fixed ones: whatever is kept overlaps nothing kept, stays in the area and
// clear of the band, and reads in the order asked wherever two stand side
// by side.
TEST(LabelPlacementInOrder, CrowdsKeepTheirOrder) {
    std::mt19937 random(64);
    std::uniform_real_distribution<double> y(150, 250), x(300, 480), w(30, 140), prio(0, 10);
    int moved = 0, dropped = 0;
    for (int round = 0; round < 300; ++round) {
        std::vector<Label> labels;
        const int n = 3 + round % 14;
        for (int i = 0; i < n; ++i) {
            const double at = round % 3 == 0 ? 200 + (i % 3) : y(random);
            labels.push_back(
                Label{QRectF(x(random), at - 8, w(random), 16), prio(random), i % 5 != 0, 4});
        }
        const std::vector<Placed> placed = LabelPlacement::placeInOrder(labels, kArea);
        ASSERT_EQ(placed.size(), labels.size());
        for (std::size_t i = 0; i < placed.size(); ++i) {
            if (!labels[i].movable) {
                EXPECT_EQ(placed[i], (Placed{labels[i].rect, false, false}));
                continue;
            }
            if (placed[i].dropped) {
                ++dropped;
                continue;
            }
            moved += placed[i].moved;
            EXPECT_LE(placed[i].rect.right(), kArea.keepOutX + 1e-9);
            EXPECT_GE(placed[i].rect.top(), kArea.top - 1e-9);
            EXPECT_LE(placed[i].rect.bottom(), kArea.bottom + 1e-9);
            EXPECT_LE(std::abs(placed[i].rect.center().y() - labels[i].rect.center().y()),
                      60.0 + 1e-9);
        }
        for (std::size_t i = 0; i < placed.size(); ++i) {
            if (placed[i].dropped) continue;
            for (std::size_t j = i + 1; j < placed.size(); ++j) {
                // Fixed labels may stand over each other: they are given.
                if (placed[j].dropped || (!labels[i].movable && !labels[j].movable)) continue;
                EXPECT_FALSE(placed[i].rect.intersects(placed[j].rect))
                    << "round " << round << ": " << i << " and " << j;
                if (!labels[i].movable || !labels[j].movable) continue;
                const QRectF& ri = placed[i].rect;
                const QRectF& rj = placed[j].rect;
                if (!(ri.left() < rj.right() && ri.right() > rj.left())) continue;
                // Labels of one price may stand either way round.
                const double ai = labels[i].rect.center().y(), aj = labels[j].rect.center().y();
                if (ai < aj) {
                    EXPECT_LT(ri.center().y(), rj.center().y())
                        << "round " << round << ": " << i << " and " << j;
                } else if (ai > aj) {
                    EXPECT_GT(ri.center().y(), rj.center().y())
                        << "round " << round << ": " << i << " and " << j;
                }
            }
        }
    }
    // The crowds did crowd.
    EXPECT_GT(moved, 100);
    EXPECT_GT(dropped, 0);
}

}  // namespace VELMORA_UNITY_ID
}  // namespace
}  // namespace velmora
