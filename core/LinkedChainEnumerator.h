#ifndef CORE_LINKEDCHAINENUMERATOR_H
#define CORE_LINKEDCHAINENUMERATOR_H

namespace Core {

// The walk shared by the enumerators of Collection, Queue and Dictionary, which add only
// how a node is read. Starts at owner's head; Owner must outlive the enumerator.
template <class Owner, class Node> class LinkedChainEnumerator
{
public:
    explicit LinkedChainEnumerator(const Owner& owner) : owner(&owner), current(owner.head) {}
    LinkedChainEnumerator(const LinkedChainEnumerator&) = delete;
    LinkedChainEnumerator& operator=(const LinkedChainEnumerator&) = delete;
    virtual ~LinkedChainEnumerator() { current = nullptr; }

    bool HasCurrent() const { return current != nullptr; }
    void MoveNext()
    {
        if (current)
            current = current->next;
    }

    const Owner* owner;  // weak
    Node* current;       // the node to read next, null at the end
};

}  // namespace Core

#endif  // CORE_LINKEDCHAINENUMERATOR_H
