#pragma once

// Places a set of chart labels so that no two overlap: each label keeps the
// spot it asks for when that is free; otherwise it slides along the price
// axis (up or down, whichever is nearer, down on a tie) to the nearest free
// spot within a bounded distance, and is dropped when there is none. Labels
// are settled in order of importance, so a less important label gives way to
// a more important one; a slide that keeps the labels beside it in the
// order they asked for (their prices' order) is preferred to a nearer one
// that would not. Nothing may reach into the keep-out band at the right
// (the strike column and the price axis): a label that does is first moved
// left, as far as it may go. Pure geometry, no widgets; the chart overlay
// draws what comes out.

#include <QRectF>

#include <vector>

namespace velmora::LabelPlacement {

struct Label {
    QRectF rect;          // where the label asks to stand
    double priority = 0;  // higher settles first; equal ones in list order
    bool movable = true;  // a fixed label (a tag at the last price) only blocks
    // How far left the label may be moved to keep out of the band.
    double minLeft = 0;
    // A tag of the band itself (the price axis's): it stays in it, and
    // moves only along the price axis among the band's own tags.
    bool inBand = false;
};

struct Area {
    double top = 0;
    double bottom = 0;
    // Everything at or right of this x is kept clear.
    double keepOutX = 0;
};

struct Options {
    // The least room between two labels, along the price axis.
    double gap = 2;
    // The furthest a label slides from the spot it asked for.
    double maxShift = 60;
};

struct Placed {
    QRectF rect;  // where it stands; the asked-for rect when dropped
    bool dropped = false;
    // Slid along the price axis: worth a leader back to where it belongs.
    bool moved = false;

    friend bool operator==(const Placed&, const Placed&) = default;
};

// One result per label, in the order given. A label that asks for a spot
// wholly outside the area's top and bottom is left where it is and blocks
// nothing: nobody sees it. One cut by the top or bottom edge moves inside
// (within its slide) or is dropped.
std::vector<Placed> place(const std::vector<Label>& labels, const Area& area, const Options& options = {});

// The same set placed so that it reads in the order it asks for: labels
// side by side stand top to bottom in the order of the spots they asked
// for (their prices'), equal spots in list order, and where some must move
// apart they move as a group, each as little as the others let it, without
// passing one another. Fixed labels only block: a label goes past one on
// the side it asked for, or on the other side where there is no room on
// that one. Where a stretch of labels has no room within their slides, the
// least important of that stretch is dropped and the rest placed again.
// Labels that overlap side by side through others of the set take rows of
// their own, as one column.
std::vector<Placed> placeInOrder(const std::vector<Label>& labels, const Area& area,
                                 const Options& options = {});

}  // namespace velmora::LabelPlacement
