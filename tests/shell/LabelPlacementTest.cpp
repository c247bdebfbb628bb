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

}  // namespace VELMORA_UNITY_ID
}  // namespace
}  // namespace velmora
