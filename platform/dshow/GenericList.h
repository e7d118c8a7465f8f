// CGenericList: a doubly linked list of object pointers in insertion order,
// walked with opaque positions. The list does not own the objects.
//
//   POSITION pos = list.GetHeadPosition();
//   while (pos) {
//       POSITION here = pos;
//       T* item = list.GetNext(pos);      // pos moves on
//       if (done(item)) list.Remove(here); // removing `here` keeps pos valid
//   }
#pragma once

#include "platform/win32/Types.h"

#include <new>

struct NdxListPosition;
typedef NdxListPosition* POSITION;

template <class T>
class CGenericList {
public:
    explicit CGenericList(const WCHAR* name = nullptr) : name(name) {}
    ~CGenericList() { RemoveAll(); }
    CGenericList(const CGenericList&) = delete;
    CGenericList& operator=(const CGenericList&) = delete;

    const WCHAR* ObjectName() const { return name; }
    LONG GetCount() const { return count; }

    POSITION GetHeadPosition() const { return ToPosition(head); }
    POSITION GetTailPosition() const { return ToPosition(tail); }

    // The object at pos; pos moves to the next one (null after the last).
    // A null pos gives null.
    T* GetNext(POSITION& pos) const
    {
        Node* node = FromPosition(pos);
        if (node == nullptr) return nullptr;
        pos = ToPosition(node->next);
        return node->object;
    }
    T* GetPrev(POSITION& pos) const
    {
        Node* node = FromPosition(pos);
        if (node == nullptr) return nullptr;
        pos = ToPosition(node->prev);
        return node->object;
    }
    T* Get(POSITION pos) const
    {
        Node* node = FromPosition(pos);
        return node != nullptr ? node->object : nullptr;
    }

    // The position of the new entry, or null when memory is short (the list
    // is then unchanged).
    POSITION AddTail(T* object)
    {
        Node* node = new (std::nothrow) Node{object, tail, nullptr};
        if (node == nullptr) return nullptr;
        if (tail != nullptr) tail->next = node;
        else head = node;
        tail = node;
        ++count;
        return ToPosition(node);
    }
    POSITION AddHead(T* object)
    {
        Node* node = new (std::nothrow) Node{object, nullptr, head};
        if (node == nullptr) return nullptr;
        if (head != nullptr) head->prev = node;
        else tail = node;
        head = node;
        ++count;
        return ToPosition(node);
    }

    // Removes the entry at pos and returns its object; null pos gives null.
    T* Remove(POSITION pos)
    {
        Node* node = FromPosition(pos);
        if (node == nullptr) return nullptr;
        if (node->prev != nullptr) node->prev->next = node->next;
        else head = node->next;
        if (node->next != nullptr) node->next->prev = node->prev;
        else tail = node->prev;
        T* object = node->object;
        delete node;
        --count;
        return object;
    }
    T* RemoveHead() { return Remove(GetHeadPosition()); }
    T* RemoveTail() { return Remove(GetTailPosition()); }
    void RemoveAll()
    {
        while (head != nullptr) Remove(GetHeadPosition());
    }

    // The first position holding `object`, or null.
    POSITION Find(const T* object) const
    {
        for (Node* node = head; node != nullptr; node = node->next)
            if (node->object == object) return ToPosition(node);
        return nullptr;
    }

private:
    struct Node {
        T* object;
        Node* prev;
        Node* next;
    };
    // Positions are nodes seen through an opaque type; they are never
    // dereferenced as anything but nodes.
    static POSITION ToPosition(Node* node) { return reinterpret_cast<POSITION>(node); }
    static Node* FromPosition(POSITION pos) { return reinterpret_cast<Node*>(pos); }

    const WCHAR* name;
    Node* head = nullptr;
    Node* tail = nullptr;
    LONG count = 0;
};
