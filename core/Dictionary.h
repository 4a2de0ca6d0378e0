#ifndef CORE_DICTIONARY_H
#define CORE_DICTIONARY_H

namespace Core {

// An insertion-ordered doubly linked list of key/value pairs, searched linearly. Keys
// match with == (for Strings: equal ignoring case). Adding does not refuse a key that is
// already there; lookups and Remove then find the first entry.
template <typename K, typename V>
class Dictionary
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
        Node* node = new Node{nullptr, tail, key, value};
        if (tail)
            tail->next = node;
        else
            head = node;
        tail = node;
        ++count;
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
        if (node->prev)
            node->prev->next = node->next;
        else
            head = node->next;
        if (node->next)
            node->next->prev = node->prev;
        else
            tail = node->prev;
        --count;
        delete node;
        return true;
    }

    // Frees every entry; pointed-to objects are not deleted.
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

    // Walks the entries from the head. The dictionary must outlive the enumerator and
    // must not change during the walk except through the entry just read.
    class Enumerator
    {
    public:
        explicit Enumerator(const Dictionary& owner) : owner(&owner), current(owner.head) {}
        Enumerator(const Enumerator&) = delete;
        Enumerator& operator=(const Enumerator&) = delete;
        virtual ~Enumerator() { current = nullptr; }

        bool HasCurrent() const { return current != nullptr; }
        const K& Key() const { return current->key; }
        V& Value() const { return current->value; }
        void MoveNext()
        {
            if (current)
                current = current->next;
        }

        const Dictionary* owner;  // weak
        Node* current;            // the entry to read next, null at the end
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
