#ifndef CORE_LINKEDCHAIN_H
#define CORE_LINKEDCHAIN_H

namespace Core {

// The node linking shared by Collection, Queue and Dictionary. Each container keeps its
// own fields, in its own order, and passes itself as list: List has public head, tail and
// count, and List::Node has next and prev. Every operation keeps the containers'
// invariant: head and tail are null exactly when count is 0, and the ends point to null.
class LinkedChain
{
public:
    LinkedChain() = delete;

    // Links node, a fresh allocation now owned by list, after the tail.
    template <class List> static void Append(List& list, typename List::Node* node)
    {
        node->next = nullptr;
        node->prev = list.tail;
        if (list.tail)
            list.tail->next = node;
        else
            list.head = node;
        list.tail = node;
        ++list.count;
    }

    // Unlinks node, which must be in list, relinking its neighbours, and frees it.
    template <class List> static void Delete(List& list, typename List::Node* node)
    {
        if (node->prev)
            node->prev->next = node->next;
        else
            list.head = node->next;
        if (node->next)
            node->next->prev = node->prev;
        else
            list.tail = node->prev;
        --list.count;
        delete node;
    }

    // Frees every node from the head on and leaves list empty.
    template <class List> static void DeleteAll(List& list)
    {
        typename List::Node* node = list.head;
        while (node) {
            typename List::Node* next = node->next;
            delete node;
            node = next;
        }
        list.head = nullptr;
        list.tail = nullptr;
        list.count = 0;
    }
};

}  // namespace Core

#endif  // CORE_LINKEDCHAIN_H
