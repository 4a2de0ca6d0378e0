#ifndef CORE_QUEUE_H
#define CORE_QUEUE_H

#include "core/LinkedChain.h"
#include "core/LinkedChainEnumerator.h"

namespace Core {

// A first-in first-out doubly linked list: enqueued at the tail, dequeued from the head.
// Pointer elements are never deleted by the queue.
template <typename T> class Queue
{
public:
    struct Node
    {
        Node* next;
        Node* prev;
        T value;
    };
    class Enumerator;

    Queue() : count(0), head(nullptr), tail(nullptr) {}
    // Not copyable: two queues must never free the same nodes.
    Queue(const Queue&) = delete;
    Queue& operator=(const Queue&) = delete;
    virtual ~Queue() { Clear(); }

    int Count() const { return count; }

    // Links a copy of value after the tail.
    void Enqueue(const T& value) { LinkedChain::Append(*this, new Node{nullptr, nullptr, value}); }

    // Takes the head's value into value and frees the node; false (value untouched)
    // when the queue is empty.
    bool Dequeue(T& value)
    {
        if (!head)
            return false;
        value = head->value;
        LinkedChain::Delete(*this, head);
        return true;
    }

    // Frees every node; pointed-to objects are not deleted.
    void Clear() { LinkedChain::DeleteAll(*this); }

    // Walks the nodes from the head without dequeuing. The queue must outlive the
    // enumerator and must not change during the walk.
    class Enumerator : public LinkedChainEnumerator<Queue, Node>
    {
    public:
        explicit Enumerator(const Queue& owner) : LinkedChainEnumerator<Queue, Node>(owner) {}

        T& Current() const { return this->current->value; }
    };

    int count;   // number of nodes
    Node* head;  // owned: first node (the next to dequeue) or null
    Node* tail;  // last node or null
};

}  // namespace Core

#endif  // CORE_QUEUE_H
