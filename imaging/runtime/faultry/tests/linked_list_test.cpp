/*
 * Exercises an intrusive singly linked list, whose elements carry their own link, through its
 * public fields as well as its methods. Lists are built from heap elements, changed, then compared
 * as plain vectors and run through the list's own integrity check. Misuse is expected to produce
 * critical-error reports; these are captured and answered with "continue", so a test can compare
 * the exact reasons and then look at the state left behind.
 */
#include "faultry/linked_list_class.h"

#include "gravix/report_capture.h"

#include <gtest/gtest.h>

#include <string>
#include <vector>

namespace {

using gravix_testing::logic_error;
using gravix_testing::reasons_reported;
using V = std::vector<std::string>;

// The link lies inside the element, so an element can belong to one list at a time. The defaulted
// copy operations copy the link too, so a copy points into the source's chain until its link is
// set anew.
struct item {
    item() = default;
    explicit item(int v) : value(v) {}
    item(const item& other) = default;
    item& operator=(const item& other) = default;
    void verify_integrity() const {}

    item* linked_list_class_element_next_node = nullptr;
    int value = 0;
};

using list = linked_list_class<item>;

// Follows the links from the front and ignores the stored count, so a wrong count cannot hide a
// wrong chain. An empty list gives an empty vector.
std::vector<int> values(const list& l)
{
    std::vector<int> out;
    for (item* e = l.first_element_in_list; e; e = l.next_list_element(e))
        out.push_back(e->value);
    return out;
}

list make(std::initializer_list<int> vs)
{
    list l;
    for (int v : vs)
        l.add_to_list_back(new item(v));
    return l;
}

// The integrity check returns nothing and speaks only through reports, so a sound list is one that
// yields no captured reasons.
void expect_sound(const list& l)
{
    EXPECT_TRUE(reasons_reported([&] { l.verify_integrity(); }).empty());
}

TEST(LinkedList, FrontBackAndCopies)
{
    list l = make({2, 3});
    l.add_to_list_front(new item(1));
    EXPECT_EQ(values(l), (std::vector<int>{1, 2, 3}));
    EXPECT_EQ(l.last_element_in_list->value, 3);
    expect_sound(l);

    list copy(l);
    EXPECT_EQ(values(copy), values(l));
    EXPECT_NE(copy.first_element_in_list, l.first_element_in_list);

    // The append has to stop at the element that was last when it began; chasing the growing end
    // would never finish.
    l += l; // appending a list to itself doubles it
    EXPECT_EQ(values(l), (std::vector<int>{1, 2, 3, 1, 2, 3}));
    expect_sound(l);

    const auto& same = l;  // self-assignment through an alias, as callers reach it
    // Emptying the target before copying would lose the source here, since both are one list; the
    // six elements must survive.
    l = same;
    EXPECT_EQ(l.num_elements(), 6);
    l = copy;
    EXPECT_EQ(values(l), (std::vector<int>{1, 2, 3}));
}

TEST(LinkedList, CursorRules)
{
    list empty;
    // Two ways to miss: find_element answers null quietly, while the index operator reports a
    // logic error.
    EXPECT_EQ(empty.find_element(0), nullptr);
    EXPECT_EQ(reasons_reported([&] { empty[0]; }), V{logic_error("element_pointer")});

    list l = make({10, 11, 12});
    // Each successful lookup leaves the cursor on the index found.
    for (long i = 0; i < 3; ++i) {
        EXPECT_EQ(l[i].value, 10 + i);
        EXPECT_EQ(l.cursor_index, i);
    }
    EXPECT_EQ(l.find_element(5), nullptr); // past the end
    // Index 1 lies before the cursor's last hit at 2, and links lead only forward, so the search
    // has to start over.
    EXPECT_EQ(l.find_element(1)->value, 11); // still found from the front
    EXPECT_EQ(l.find_element(-1), nullptr);
    EXPECT_EQ(l.find_element(2)->value, 12);
    l.add_to_list_back(new item(13)); // adding forgets the cursor
    EXPECT_EQ(l.cursor_index, -1);
    EXPECT_EQ(l.find_element(3)->value, 13);
}

TEST(LinkedList, InsertPositionsAndInvalidIndexes)
{
    list l = make({1, 2});
    item* last = l.last_element_in_list;
    l.insert_into_list(0, new item(0));
    EXPECT_EQ(values(l), (std::vector<int>{0, 1, 2}));
    // An insertion at the front must leave the last-element pointer alone.
    EXPECT_EQ(l.last_element_in_list, last);
    // The new element goes before the one now at the index: 5 at index 1 of {0, 1, 2} gives {0, 5,
    // 1, 2}.
    l.insert_into_list(1, new item(5));
    EXPECT_EQ(values(l), (std::vector<int>{0, 5, 1, 2}));
    expect_sound(l);

    // A stack object will do because the list must not keep a refused element. With four elements,
    // index 4 is already refused, so appending needs add_to_list_back.
    item refused(9);
    EXPECT_EQ(reasons_reported([&] { l.insert_into_list(4, &refused); }),
              V{"Programming error: invalid index."});
    EXPECT_EQ(reasons_reported([&] { l.insert_into_list(0, nullptr); }),
              V{logic_error("element_to_add")});
    // Both arguments are checked even when the first is bad, and the index is reported first.
    EXPECT_EQ(reasons_reported([&] { l.insert_into_list(-1, nullptr); }),
              (V{"Programming error: invalid index.", logic_error("element_to_add")}));
    EXPECT_EQ(reasons_reported([&] { l.remove_from_list(-1); }),
              V{"Programming error: invalid index."});
    EXPECT_EQ(reasons_reported([&] { l.delete_element(4); }),
              V{"Programming error: invalid index."});
    EXPECT_EQ(l.num_elements(), 4);
}

TEST(LinkedList, RemovingKeepsEndsRight)
{
    // Removing the sole element has to clear both end pointers, or the last one would dangle.
    list one = make({7});
    item* removed = one.remove_from_list(0);
    ASSERT_NE(removed, nullptr);
    EXPECT_EQ(one.first_element_in_list, nullptr);
    EXPECT_EQ(one.last_element_in_list, nullptr);
    EXPECT_EQ(one.num_elements(), 0);
    EXPECT_EQ(removed->linked_list_class_element_next_node, nullptr);
    // A removed element belongs to the caller, who must delete it.
    delete removed;

    list three = make({1, 2, 3});
    // Taking the tail moves the last-element pointer back to the predecessor, here the element
    // with value 2.
    delete three.remove_from_list(2);
    EXPECT_EQ(three.last_element_in_list->value, 2);
    three.delete_element(0);
    EXPECT_EQ(values(three), std::vector<int>{2});
    expect_sound(three);
}

// An element type whose copies can be made to fail for lack of memory.
struct scarce_item : item {
    using item::item;
    static inline bool out_of_memory = false;
    // Only the non-throwing form obeys the switch, so plain new in the tests keeps working while
    // copies fail.
    static void* operator new(size_t size, const std::nothrow_t&) noexcept
    {
        return out_of_memory ? nullptr : ::operator new(size, std::nothrow);
    }
    // Needed because a class-level operator new hides the global forms.
    static void* operator new(size_t size) { return ::operator new(size); }
    static void operator delete(void* p) { ::operator delete(p); }
    // Hides the inherited link, so that following it yields scarce_item pointers without a cast.
    scarce_item* linked_list_class_element_next_node = nullptr;
};

TEST(LinkedList, FailedCopyIsReportedAndStopsTheAppend)
{
    linked_list_class<scarce_item> source;
    source.add_to_list_back(new scarce_item(1));
    source.add_to_list_back(new scarce_item(2));
    linked_list_class<scarce_item> target;
    scarce_item::out_of_memory = true;
    // The source has two elements but one report is expected: the append gives up at the first
    // failed copy.
    EXPECT_EQ(reasons_reported([&] { target += source; }), V{logic_error("element_maker")});
    scarce_item::out_of_memory = false;
    EXPECT_EQ(target.num_elements(), 0);
    EXPECT_TRUE(reasons_reported([&] { target.verify_integrity(); }).empty());
}

TEST(LinkedList, IntegrityReportsABrokenCount)
{
    list l = make({1, 2});
    l.elements_in_list = 3;
    EXPECT_EQ(reasons_reported([&] { l.verify_integrity(); }),
              V{logic_error("counted_elements == elements_in_list")});
    // Repaired before the next damage, so that each check meets a single fault.
    l.elements_in_list = 2;
    item* last = l.last_element_in_list;
    l.last_element_in_list = nullptr;
    EXPECT_EQ(reasons_reported([&] { l.verify_integrity(); }),
              V{logic_error("last_element_in_list")});
    l.last_element_in_list = last;
}

} // namespace
