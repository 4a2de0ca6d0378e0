#ifndef CORE_DICTIONARY_H
#define CORE_DICTIONARY_H

#include "core/LinkedChain.h"
#include "core/LinkedChainEnumerator.h"

namespace Core {

// An insertion-ordered doubly linked list of key/value pairs, searched linearly. Keys
// match with == (for Strings: equal ignoring case). Adding does not refuse a key that is
// already there; lookups and Remove then find the first entry.
template <typename K, typename V> class Dictionary
{
public:
    struct Node
    {
        Node* next;
        Node* prev;
        K key;
        V value;
    };
    class Enumerator;

    Dictionary() : head(nullptr), tail(nullptr), count(0) {}
    // Not copyable: two dictionaries must never free the same nodes.
    Dictionary(const Dictionary&) = delete;
    Dictionary& operator=(const Dictionary&) = delete;
    virtual ~Dictionary() { Clear(); }

    int Count() const { return count; }

    // Links copies of key and value after the tail. Always true.
    bool Add(const K& key, const V& value)
    {
        LinkedChain::Append(*this, new Node{nullptr, nullptr, key, value});
        return true;
    }

    // value := the value of the first entry whose key matches; false (value untouched)
    // when none does.
    bool TryGetValue(const K& key, V& value) const
    {
        Node* node = Find(key);
        if (!node)
            return false;
        value = node->value;
        return true;
    }

    bool ContainsKey(const K& key) const { return Find(key) != nullptr; }

    // Unlinks and frees the first entry whose key matches; false when none.
    bool Remove(const K& key)
    {
        Node* node = Find(key);
        if (!node)
            return false;
        LinkedChain::Delete(*this, node);
        return true;
    }

    // Frees every entry; pointed-to objects are not deleted.
    void Clear() { LinkedChain::DeleteAll(*this); }

    // Walks the entries from the head. The dictionary must outlive the enumerator and
    // must not change during the walk except through the entry just read.
    class Enumerator : public LinkedChainEnumerator<Dictionary, Node>
    {
    public:
        explicit Enumerator(const Dictionary& owner) : LinkedChainEnumerator<Dictionary, Node>(owner) {}

        const K& Key() const { return this->current->key; }
        V& Value() const { return this->current->value; }
    };

    Node* head;  // owned: first entry or null
    Node* tail;  // last entry or null
    int count;   // number of entries

private:
    Node* Find(const K& key) const
    {
        for (Node* node = head; node; node = node->next) {
            if (node->key == key)
                return node;
        }
        return nullptr;
    }
};

}  // namespace Core

#endif  // CORE_DICTIONARY_H
