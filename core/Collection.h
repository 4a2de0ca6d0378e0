#ifndef CORE_COLLECTION_H
#define CORE_COLLECTION_H

#include "core/LinkedChain.h"
#include "core/LinkedChainEnumerator.h"

namespace Core {

// An insertion-ordered doubly linked list. String elements are copied and destroyed with
// their node; pointer elements are copied as pointers and never deleted by the collection.
// Invariant: head and tail are both null exactly when count is 0.
template <typename T> class Collection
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
    void Add(const T& value) { LinkedChain::Append(*this, new Node{nullptr, nullptr, value}); }

    // Unlinks and frees the first node, from the head, whose value == value (pointer
    // equality for pointers, equality ignoring case for Strings). False when none.
    bool Remove(T value)
    {
        Node* node = Find(value);
        if (!node)
            return false;
        LinkedChain::Delete(*this, node);
        return true;
    }

    // True when some element == value.
    bool Contains(const T& value) const { return Find(value) != nullptr; }

    // Frees every node; pointed-to objects are not deleted.
    void Clear() { LinkedChain::DeleteAll(*this); }

    // Walks the nodes from the head. The collection must outlive the enumerator and must
    // not change during the walk except through the node just read.
    class Enumerator : public LinkedChainEnumerator<Collection, Node>
    {
    public:
        explicit Enumerator(const Collection& owner) : LinkedChainEnumerator<Collection, Node>(owner) {}

        T& Current() const { return this->current->value; }
    };

    int count;   // number of nodes
    Node* head;  // owned: first node or null
    Node* tail;  // last node or null

private:
    Node* Find(const T& value) const
    {
        for (Node* node = head; node; node = node->next) {
            if (node->value == value)
                return node;
        }
        return nullptr;
    }
};

}  // namespace Core

#endif  // CORE_COLLECTION_H
