/*
 * Checks strings with attribute runs and a simulated text field that has a selection and an
 * optional marked range. The first test covers how overlapping attribute updates split and merge
 * runs; the others mark, commit and read back text in a client. Ranges are {location, length} in
 * UTF-16 units, so a supplementary character counts as two. Switches under misbehaviour() make the
 * client deviate on purpose, and the tests compare both kinds of answer.
 */
#include "PinloomIME/imk/SimulatedTextClient.h"

#include <gtest/gtest.h>

using namespace pinloom::imk;

namespace {

std::u16string u16(const char* utf8) { return AttributedString::fromUtf8(utf8).string(); }

}  // namespace

TEST(AttributedString, layeredUpdatesLeaveDisjointMergedRuns) {
    // The marked text of a composition with its middle selected: underlined throughout, the
    // selection thick with the accent colour, clauses before, inside and after.
    AttributedString text = AttributedString::fromUtf8("abcdef");
    text.update({0, 6}, [](TextAttributes& a) {
        a.underlineStyle = UnderlineStyle::single;
        a.background = BackgroundColor::clear;
        a.markedClauseSegment = 0;
    });
    // An update changes just the fields its function assigns, so this run keeps the clear
    // background from the first update. The merge further down depends on that.
    text.update({2, 2}, [](TextAttributes& a) {
        a.underlineStyle = UnderlineStyle::thick;
        a.underlineColor = UnderlineColor::controlAccent;
        a.markedClauseSegment = 1;
    });
    // The length runs past the end and is cut: {4, 99} on six units becomes the run {4, 2}.
    text.update({4, 99}, [](TextAttributes& a) { a.markedClauseSegment = 2; });
    ASSERT_EQ(text.runs().size(), 3u);
    EXPECT_EQ(text.runs()[0].range, (Range{0, 2}));
    EXPECT_EQ(text.runs()[1].range, (Range{2, 2}));
    EXPECT_EQ(text.runs()[2].range, (Range{4, 2}));
    EXPECT_EQ(text.attributesAt(3).underlineStyle, UnderlineStyle::thick);
    EXPECT_EQ(text.attributesAt(5).markedClauseSegment, 2);
    EXPECT_EQ(text.attributesAt(0).underlineColor, UnderlineColor::standard);

    // Making the middle like its neighbours merges the runs again.
    text.update({2, 2}, [](TextAttributes& a) {
        a.underlineStyle = UnderlineStyle::single;
        a.underlineColor = UnderlineColor::standard;
        a.markedClauseSegment = 0;
    });
    // The last run must also return to clause 0. Until then it differs from its neighbour in that
    // one field and stays separate.
    text.update({4, 2}, [](TextAttributes& a) { a.markedClauseSegment = 0; });
    ASSERT_EQ(text.runs().size(), 1u);
    EXPECT_EQ(text.runs()[0].range, (Range{0, 6}));

    // A substring's runs are counted from its own start, so the part {1, 3} of the run {0, 6}
    // becomes {0, 3}.
    const auto part = text.substring({1, 3});
    EXPECT_EQ(part.string(), u"bcd");
    ASSERT_EQ(part.runs().size(), 1u);
    EXPECT_EQ(part.runs()[0].range, (Range{0, 3}));
}

TEST(SimulatedTextClient, markedTextIsReplacedByTheInsertedCommit) {
    SimulatedTextClient client;
    client.setText("前𠀀后", {3, 0});  // the caret after the supplementary character (two units)
    EXPECT_EQ(client.length(), 4);
    // The selection passed in is relative to the marked text. The text goes in at the caret, 3, so
    // {5, 0} becomes {8, 0} in the document.
    client.setMarkedText(AttributedString::fromUtf8("wo ui"), {5, 0}, Range::notFound());
    EXPECT_EQ(client.text(), "前𠀀wo ui后");
    EXPECT_EQ(client.markedRange(), (Range{3, 5}));
    EXPECT_EQ(client.selectedRange(), (Range{8, 0}));

    // A longer composition replaces the marked text, not the selection.
    client.setMarkedText(AttributedString::fromUtf8("wo uivs"), {2, 3}, Range::notFound());
    EXPECT_EQ(client.text(), "前𠀀wo uivs后");
    // The marked text still starts at 3, so the relative selection {2, 3} lands at 3 + 2 = 5.
    EXPECT_EQ(client.selectedRange(), (Range{5, 3}));

    // Without a replacement range the commit takes the place of the whole marked range {3, 7}, not
    // just the three selected units. The caret ends after the two new units, at 5.
    client.insertText(u16("我是"), Range::notFound());
    EXPECT_EQ(client.text(), "前𠀀我是后");
    EXPECT_EQ(client.markedRange(), Range::notFound());
    EXPECT_TRUE(client.markedText().string().empty());
    EXPECT_EQ(client.selectedRange(), (Range{5, 0}));

    // With a replacement range the commit replaces exactly that range.
    client.insertText(u16("中"), {0, 1});
    EXPECT_EQ(client.text(), "中𠀀我是后");
    // The caret follows the replacement, 0 + 1 = 1, rather than staying at its old place at the
    // end of 我是.
    EXPECT_EQ(client.selectedRange(), (Range{1, 0}));

    // The log holds the arguments as the caller passed them: a missing range appears as NotFound,
    // not as the range the client settled on.
    const std::vector<std::string> expected{
        R"(setMarkedText "wo ui" selection (5, 0) replacing (NotFound, 0))",
        R"(setMarkedText "wo uivs" selection (2, 3) replacing (NotFound, 0))",
        R"(insertText "我是" replacing (NotFound, 0))",
        R"(insertText "中" replacing (0, 1))",
    };
    EXPECT_EQ(client.calls(), expected);
}

TEST(SimulatedTextClient, emptyMarkedTextPlacesTheCaretUnlessTheClientIgnoresIt) {
    for (bool ignores : {false, true}) {
        SCOPED_TRACE(ignores);
        SimulatedTextClient client;
        client.setText("（）");
        client.misbehaviour().ignoresCaretPlacement = ignores;
        client.setMarkedText(AttributedString(), {0, 0}, {1, 0});
        EXPECT_EQ(client.text(), "（）");
        // The text is two units long and setText left the caret at its end. Empty marked text with
        // the replacement range {1, 0} moves it between the brackets, unless the client ignores
        // that and stays at 2.
        EXPECT_EQ(client.selectedRange(), (Range{ignores ? 2 : 1, 0}));
        EXPECT_EQ(client.markedRange(), Range::notFound());
    }
}

TEST(SimulatedTextClient, textByRangeReportsWhereItCameFrom) {
    SimulatedTextClient client;
    client.setText("今天天气很好");
    Range actual;
    EXPECT_EQ(client.stringFromRange({2, 2}, &actual), u16("天气"));
    EXPECT_EQ(actual, (Range{2, 2}));
    EXPECT_EQ(client.stringFromRange({4, 10}, &actual), u16("很好"));
    EXPECT_EQ(actual, (Range{4, 2})) << "a range past the end is cut to the document";
    // A start beyond the six units gives no text at all, unlike a range that starts inside and is
    // cut.
    EXPECT_EQ(client.stringFromRange({7, 1}, &actual), std::nullopt);
    EXPECT_EQ(client.stringFromRange(Range::notFound(), nullptr), std::nullopt);

    // The shift changes the text as well as the reported range: asking for {2, 2} returns what
    // stands at {3, 2}. A caller can notice this only by comparing the reported range with the one
    // it asked for.
    client.misbehaviour().actualRangeShift = 1;
    EXPECT_EQ(client.stringFromRange({2, 2}, &actual), u16("气很"));
    EXPECT_EQ(actual, (Range{3, 2}));
}

TEST(SimulatedTextClient, attributedTextCarriesTheMarkedAttributesOrIsWithheld) {
    SimulatedTextClient client;
    client.setText("ab");
    AttributedString marked = AttributedString::fromUtf8("xyz");
    marked.update({1, 1}, [](TextAttributes& a) { a.underlineStyle = UnderlineStyle::thick; });
    client.setMarkedText(marked, {3, 0}, Range::notFound());
    const auto whole = client.attributedSubstringFromRange({0, 5});
    ASSERT_TRUE(whole);
    EXPECT_EQ(whole->string(), u"abxyz");
    // Offset 1 in the marked text is offset 2 + 1 = 3 in the document, because "ab" stands before
    // it.
    EXPECT_EQ(whole->attributesAt(3).underlineStyle, UnderlineStyle::thick);
    EXPECT_EQ(whole->attributesAt(2).underlineStyle, UnderlineStyle::none);

    client.misbehaviour().noAttributedSubstring = true;
    EXPECT_EQ(client.attributedSubstringFromRange({0, 5}), std::nullopt);
}

TEST(SimulatedTextClient, caretRectanglesFollowTheGridFromTheMarkedText) {
    SimulatedTextClient client;
    auto& m = client.metrics();
    client.setText("ab\ncd", {4, 0});
    // With no marked text, index 0 means the caret. Offset 4 is one character into the second
    // line, and y falls by a line height because lower lines have smaller y values.
    EXPECT_EQ(client.lineHeightRectangle(0),
              (Rect{m.originX + m.characterWidth, m.originY - m.lineHeight, 0, m.lineHeight}));
    client.setMarkedText(AttributedString::fromUtf8("xy"), {2, 0}, {1, 0});  // marked text on the first line
    EXPECT_EQ(client.lineHeightRectangle(0), (Rect{m.originX + m.characterWidth, m.originY, 0, m.lineHeight}));
    // Index 2 counts from the start of the marked text at column 1, which gives column 3.
    EXPECT_EQ(client.lineHeightRectangle(2).x, m.originX + 3 * m.characterWidth);
}
