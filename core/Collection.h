#ifndef CORE_COLLECTION_H
#define CORE_COLLECTION_H

namespace Core {

// An insertion-ordered doubly linked list. String elements are copied and destroyed with
// their node; pointer elements are copied as pointers and never deleted by the collection.
// Invariant: head and tail are both null exactly when count is 0.
template <typename T>
class Collection
{
public:
    struct Node
    {
        Node* next;
        Node* prev;
        T value;
    };
    class Enumerator;

    Collection() : count(0), head(nullptr), tail(nullptr) {}
    // Not copyable: two collections must never free the same nodes.
    Collection(const Collection&) = delete;
    Collection& operator=(const Collection&) = delete;
    virtual ~Collection() { Clear(); }

    int Count() const { return count; }

    // Links a copy of value after the tail.
    void Add(const T& value)
    {
        Node* node = new Node{nullptr, tail, value};
        if (tail)
            tail->next = node;
        else
            head = node;
        tail = node;
        ++count;
    }

    // Unlinks and frees the first node, from the head, whose value == value (pointer
    // equality for pointers, equality ignoring case for Strings). False when none.
    bool Remove(T value)
    {
        for (Node* node = head; node; node = node->next) {
            if (node->value == value) {
                Unlink(node);
                delete node;
                return true;
            }
        }
        return false;
    }

    // True when some element == value.
    bool Contains(const T& value) const
    {
        for (Node* node = head; node; node = node->next) {
            if (node->value == value)
                return true;
        }
        return false;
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

    // Walks the nodes from the head. The collection must outlive the enumerator and must
    // not change during the walk except through the node just read.
    class Enumerator
    {
    public:
        explicit Enumerator(const Collection& owner) : owner(&owner), current(owner.head) {}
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

        const Collection* owner;  // weak
        Node* current;            // the node to read next, null at the end
    };

    int count;   // number of nodes
    Node* head;  // owned: first node or null
    Node* tail;  // last node or null

private:
    void Unlink(Node* node)
    {
        if (node->prev)
            node->prev->next = node->next;
        else
            head = node->next;
        if (node->next)
            node->next->prev = node->prev;
        else
            tail = node->prev;
        --count;
    }
};

}  // namespace Core

#endif  // CORE_COLLECTION_H
