#ifndef CORE_ASYNCCALLBACK_H
#define CORE_ASYNCCALLBACK_H

namespace Core {

class IAsyncResult;

// The function an asynchronous operation calls when it completes. A plain function
// pointer: copying copies the pointer, so an operation keeps its own copy and the
// caller's AsyncCallback may be a temporary.
class AsyncCallback
{
public:
    typedef void (*Function)(IAsyncResult* result);

    AsyncCallback() : function(nullptr) {}
    explicit AsyncCallback(Function function) : function(function) {}
    AsyncCallback(const AsyncCallback& other) = default;
    AsyncCallback& operator=(const AsyncCallback& other) = default;
    virtual ~AsyncCallback() { function = nullptr; }

    // Calls the function with result; does nothing when there is no function.
    void Invoke(IAsyncResult* result) const
    {
        if (function != nullptr)
            function(result);
    }
    void operator()(IAsyncResult* result) const { Invoke(result); }

    bool IsEmpty() const { return function == nullptr; }
    Function GetFunction() const { return function; }

private:
    Function function;
};

}  // namespace Core

#endif  // CORE_ASYNCCALLBACK_H
