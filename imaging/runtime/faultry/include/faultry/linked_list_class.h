// Singly linked list whose elements link themselves. The element type T has a
// public `T* linked_list_class_element_next_node`, a copy constructor, a
// default constructor and verify_integrity(), and comes from `new`: an
// element in the list belongs to the list, which deletes it.
//
// The list remembers the element of the last search (the cursor), so that a
// walk by increasing index costs one step per call. Every adding and removing
// operation forgets the cursor. A list is used by one thread at a time; even
// find_element changes the cursor.
#pragma once

#include "gravix/qx_critical_errors.h"

#include <cstdint>
#include <new>

// The elements form a chain from first_element_in_list to a null link. Between calls
// elements_in_list equals the chain's length, and last_element_in_list is its final element, or
// null when the list is empty. The operations check these rules as they go and report a breach.
// Copying is deep: each list owns its own elements.
template <typename T>
class linked_list_class {
public:
    linked_list_class() = default;
    // The member initializers have already made this an empty list, so appending is enough.
    linked_list_class(const linked_list_class& other) { *this += other; }
    ~linked_list_class() { delete_elements(); }

    long num_elements() const { return elements_in_list; }
    // Needs a non-null element; gives null after the last one.
    T* next_list_element(T* element) const { return element->linked_list_class_element_next_node; }
    T* find_element(long index) const;
    // A missing element is reported; when the report returns, the result is
    // a fresh default element that belongs to no list.
    T& operator[](long index) const;

    void add_to_list_front(T* element);
    void add_to_list_back(T* element);
    // An invalid index and a null element are each reported, and nothing is
    // added; the element then stays the caller's.
    void insert_into_list(long index, T* element);
    // Unlinks and returns the element (now the caller's); null for an
    // invalid index.
    T* remove_from_list(long index);
    void delete_element(long index);
    void delete_elements();

    linked_list_class& operator=(const linked_list_class& other);
    linked_list_class& operator+=(const linked_list_class& other);

    void verify_integrity() const;

    T* first_element_in_list = nullptr;
    T* last_element_in_list = nullptr;
    int32_t elements_in_list = 0;
    // -1 means no cursor. Otherwise cursor_element is what stands at this index, or null when the
    // last search ran past the end.
    mutable int32_t cursor_index = -1;
    // Mutable, so that the const find_element can move it. It must not outlive the removal of its
    // element, which is why removals reset the index.
    mutable T* cursor_element = nullptr;

private:
    static constexpr const char* source_location = "linked_list_class";
    bool index_valid(long index) const;
};

// Accepts 0 to elements_in_list - 1, so an empty list has no valid index. When the error handler
// returns, the false result makes the callers back out.
template <typename T>
bool linked_list_class<T>::index_valid(long index) const
{
    if (index < 0 || index >= elements_in_list) {
        handle_unrecoverable_error(source_location, __LINE__, "Programming error: invalid index.");
        return false;
    }
    return true;
}

// Returns null without a report when the index is negative or past the end.
template <typename T>
T* linked_list_class<T>::find_element(long index) const
{
    long position = 0;
    T* current = first_element_in_list;
    // Links only lead forward, so the cursor helps only for its own index or a later one. With the
    // cursor at 4, index 6 takes two steps, while index 3 starts again at the front and takes
    // three.
    if (cursor_index != -1 && index >= cursor_index) {
        position = cursor_index;
        current = cursor_element;
    }
    while (position != index && current) {
        current = current->linked_list_class_element_next_node;
        ++position;
    }
    // A miss is remembered too. In a list of 3, index 5 stops at position 3 with null; a later
    // search for 3 or more then ends at once, and one for 2 starts from the front.
    cursor_index = static_cast<int32_t>(position);
    cursor_element = current;
    return current;
}

template <typename T>
T& linked_list_class<T>::operator[](long index) const
{
    T* element_pointer = find_element(index);
    if (!element_pointer) {
        report_logic_error(source_location, __LINE__, "element_pointer");
        // One object per element type, shared by all lists of that type. It is reset on each miss,
        // so changes made through an earlier reference do not show up in a later one.
        static T stand_in;
        stand_in = T();
        return stand_in;
    }
    return *element_pointer;
}

template <typename T>
void linked_list_class<T>::add_to_list_front(T* element_to_add)
{
    // Every index shifts by one, so a remembered position would name the wrong element.
    cursor_index = -1;
    if (!element_to_add) {
        report_logic_error(source_location, __LINE__, "element_to_add");
        return;
    }
    element_to_add->linked_list_class_element_next_node = first_element_in_list;
    first_element_in_list = element_to_add;
    ++elements_in_list;
    // Only the first element of an empty list is also its last; otherwise the end stays where it
    // was.
    if (!last_element_in_list)
        last_element_in_list = element_to_add;
}

template <typename T>
void linked_list_class<T>::add_to_list_back(T* element_to_add)
{
    cursor_index = -1;
    if (!element_to_add) {
        report_logic_error(source_location, __LINE__, "element_to_add");
        return;
    }
    // Adding at the front sets both ends, which the code below does not do for an empty list.
    if (elements_in_list <= 0) {
        add_to_list_front(element_to_add);
        return;
    }
    if (!last_element_in_list) {
        report_logic_error(source_location, __LINE__, "last_element_in_list");
        last_element_in_list = first_element_in_list; // find the real end below
    }
    if (last_element_in_list && last_element_in_list->linked_list_class_element_next_node) {
        report_logic_error(source_location, __LINE__,
                           "!last_element_in_list->linked_list_class_element_next_node");
    }
    // Moves to the real end of the chain when the stored one was missing or had successors. In a
    // sound list the loop does not run.
    while (last_element_in_list && last_element_in_list->linked_list_class_element_next_node)
        last_element_in_list = last_element_in_list->linked_list_class_element_next_node;
    // The element may bring a link with it, for instance one copied from an element of another
    // list.
    element_to_add->linked_list_class_element_next_node = nullptr;
    if (last_element_in_list)
        last_element_in_list->linked_list_class_element_next_node = element_to_add;
    else
        first_element_in_list = element_to_add;
    last_element_in_list = element_to_add;
    ++elements_in_list;
}

// Places the element before the one now at index. Because the index must already exist, this
// cannot append: in a list of 3, index 3 is reported.
template <typename T>
void linked_list_class<T>::insert_into_list(long index, T* element_to_add)
{
    cursor_index = -1;
    // Stored rather than returned on at once, so that a bad index and a null element in the same
    // call are both reported.
    const bool index_ok = index_valid(index);
    if (!element_to_add)
        report_logic_error(source_location, __LINE__, "element_to_add");
    if (!index_ok || !element_to_add)
        return;
    T* previous = nullptr;
    T* found = first_element_in_list;
    // Ends with found at index and previous just before it. For index 2 in A, B, C, previous is B
    // and found is C; for index 0 previous stays null and the head changes instead.
    for (long i = 0; i < index && found; ++i) {
        previous = found;
        found = found->linked_list_class_element_next_node;
    }
    element_to_add->linked_list_class_element_next_node = found;
    if (previous)
        previous->linked_list_class_element_next_node = element_to_add;
    else
        first_element_in_list = element_to_add;
    // The last element needs no update, since the new one goes in front of an existing element.
    ++elements_in_list;
}

template <typename T>
T* linked_list_class<T>::remove_from_list(long index)
{
    cursor_index = -1;
    if (!index_valid(index))
        return nullptr;
    T* prev_object = nullptr;
    T* list_stepper = first_element_in_list;
    for (long i = 0; i < index && list_stepper; ++i) {
        prev_object = list_stepper;
        list_stepper = list_stepper->linked_list_class_element_next_node;
    }
    // Reached when the count is larger than the chain; nothing has been changed yet.
    if (!list_stepper) {
        report_logic_error(source_location, __LINE__, "list_stepper");
        return nullptr;
    }
    if (prev_object)
        prev_object->linked_list_class_element_next_node =
            list_stepper->linked_list_class_element_next_node;
    else
        first_element_in_list = list_stepper->linked_list_class_element_next_node;
    // The caller gets the element without a way back into the list.
    list_stepper->linked_list_class_element_next_node = nullptr;
    --elements_in_list;

    if (elements_in_list <= 0) {
        last_element_in_list = nullptr;
    } else {
        if (!last_element_in_list)
            report_logic_error(source_location, __LINE__, "last_element_in_list");
        // When the last element goes, its predecessor takes over: removing index 1 from A, B
        // leaves A as both first and last. The predecessor can be null here only if count and
        // chain disagree, as elements remain.
        if (list_stepper == last_element_in_list || !last_element_in_list) {
            if (!prev_object)
                report_logic_error(source_location, __LINE__, "prev_object");
            last_element_in_list = prev_object;
        }
    }
    return list_stepper;
}

template <typename T>
void linked_list_class<T>::delete_element(long index)
{
    if (!index_valid(index))
        return;
    T* element_deleter = find_element(index);
    if (!element_deleter) {
        report_logic_error(source_location, __LINE__, "element_deleter");
        return;
    }
    // remove_from_list also forgets the cursor, which find_element has just set to the element
    // being deleted.
    delete remove_from_list(index);
}

template <typename T>
void linked_list_class<T>::delete_elements()
{
    // Removes from the front, so no call has to walk the chain and clearing takes time linear in
    // the count.
    while (elements_in_list > 0) {
        T* element_deleter = find_element(0);
        if (!element_deleter) {
            report_logic_error(source_location, __LINE__, "element_deleter");
            break; // the count promises elements that are not there
        }
        delete remove_from_list(0);
    }
    cursor_index = -1;
}

template <typename T>
linked_list_class<T>& linked_list_class<T>::operator=(const linked_list_class& other)
{
    // Without this check the deletion below would destroy the source before it is copied.
    if (this == &other)
        return *this;
    delete_elements();
    return *this += other;
}

template <typename T>
linked_list_class<T>& linked_list_class<T>::operator+=(const linked_list_class& other)
{
    // Appending the list to itself directly would never reach the end, because each step adds
    // another element to the chain being walked. The temporary copy fixes the length: A, B becomes
    // A, B, A, B.
    if (this == &other) {
        const linked_list_class copy(other);
        return *this += copy;
    }
    for (T* e = other.first_element_in_list; e; e = e->linked_list_class_element_next_node) {
        // A failed allocation gives null instead of throwing. The loop then stops, and the copies
        // made so far stay in the list.
        T* element_maker = new (std::nothrow) T(*e);
        if (!element_maker) {
            report_logic_error(source_location, __LINE__, "element_maker");
            break;
        }
        add_to_list_back(element_maker);
    }
    return *this;
}

// Has each element check itself, then compares the chain with the count and the last pointer. It
// only reports and repairs nothing.
template <typename T>
void linked_list_class<T>::verify_integrity() const
{
    long counted_elements = 0;
    for (T* e = first_element_in_list; e; e = e->linked_list_class_element_next_node) {
        e->verify_integrity();
        ++counted_elements;
    }
    // Catches a lost or extra link: a count of 3 with a chain of 2 is reported here, even if both
    // end pointers are set.
    if (counted_elements != elements_in_list)
        report_logic_error(source_location, __LINE__, "counted_elements == elements_in_list");
    if (elements_in_list <= 0 && last_element_in_list)
        report_logic_error(source_location, __LINE__, "!last_element_in_list");
    if (elements_in_list > 0 && !last_element_in_list)
        report_logic_error(source_location, __LINE__, "last_element_in_list");
}
