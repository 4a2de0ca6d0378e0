#ifndef CORE_QUEUE_H
#define CORE_QUEUE_H

namespace Core {

// A first-in first-out doubly linked list: enqueued at the tail, dequeued from the head.
// Pointer elements are never deleted by the queue.
template <typename T>
class Queue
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
    void Enqueue(const T& value)
    {
        Node* node = new Node{nullptr, tail, value};
        if (tail)
            tail->next = node;
        else
            head = node;
        tail = node;
        ++count;
    }

    // Takes the head's value into value and frees the node; false (value untouched)
    // when the queue is empty.
    bool Dequeue(T& value)
    {
        if (!head)
            return false;
        Node* node = head;
        value = node->value;
        head = node->next;
        if (head)
            head->prev = nullptr;
        else
            tail = nullptr;
        delete node;
        --count;
        return true;
    }

    // Frees every node; pointed-to objects are not deleted.
    void Clear()
    {
        Node* node = head;
        while (node) {
            Node* next = node->next;
            delete node;
            node = next;
        }
        head = nullptr;
        tail = nullptr;
        count = 0;
    }

    // Walks the nodes from the head without dequeuing. The queue must outlive the
    // enumerator and must not change during the walk.
    class Enumerator
    {
    public:
        explicit Enumerator(const Queue& owner) : owner(&owner), current(owner.head) {}
        Enumerator(const Enumerator&) = delete;
        Enumerator& operator=(const Enumerator&) = delete;
        virtual ~Enumerator() { current = nullptr; }

        bool HasCurrent() const { return current != nullptr; }
        T& Current() const { return current->value; }
        void MoveNext()
        {
            if (current)
                current = current->next;
        }

        const Queue* owner;  // weak
        Node* current;       // the node to read next, null at the end
    };

    int count;   // number of nodes
    Node* head;  // owned: first node (the next to dequeue) or null
    Node* tail;  // last node or null
};

}  // namespace Core

#endif  // CORE_QUEUE_H
