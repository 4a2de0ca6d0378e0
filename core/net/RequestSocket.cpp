#include "core/net/RequestSocket.h"

#include <wininet.h>
#include <ws2tcpip.h>

#include <cstring>
#include <memory>

namespace Core {
namespace Net {

namespace {

// NtQuerySystemInformation's list of every handle in the system (class 64).
const ULONG SystemExtendedHandleInformation = 64;
const LONG StatusInfoLengthMismatch = static_cast<LONG>(0xC0000004);

struct HandleEntry
{
    void* object;
    ULONG_PTR processId;
    ULONG_PTR handle;
    ULONG grantedAccess;
    USHORT creatorBackTraceIndex;
    USHORT objectTypeIndex;
    ULONG attributes;
    ULONG reserved;
};

struct HandleList
{
    ULONG_PTR count;
    ULONG_PTR reserved;
    HandleEntry handles[1];
};

typedef LONG(WINAPI* QuerySystemInformation)(ULONG, void*, ULONG, ULONG*);

// The handle values this process holds; empty when the system does not list them.
std::vector<ULONG_PTR> OwnHandles()
{
    std::vector<ULONG_PTR> own;
    static const QuerySystemInformation query = reinterpret_cast<QuerySystemInformation>(
        reinterpret_cast<void*>(GetProcAddress(GetModuleHandleW(L"ntdll.dll"), "NtQuerySystemInformation")));
    if (query == nullptr)
        return own;
    // Other processes come and go between the calls: the list is asked for again, larger.
    ULONG size = 256 * 1024;
    for (int attempt = 0; attempt < 8; ++attempt) {
        std::unique_ptr<char[]> buffer(new char[size]);
        ULONG needed = 0;
        const LONG status = query(SystemExtendedHandleInformation, buffer.get(), size, &needed);
        if (status == StatusInfoLengthMismatch) {
            size = (needed > size ? needed : size) + size / 2;
            continue;
        }
        if (status < 0)
            return own;
        const HandleList* list = reinterpret_cast<const HandleList*>(buffer.get());
        const ULONG_PTR fits = (size - offsetof(HandleList, handles)) / sizeof(HandleEntry);
        const ULONG_PTR count = list->count < fits ? list->count : fits;
        const ULONG_PTR self = GetCurrentProcessId();
        for (ULONG_PTR i = 0; i < count; ++i) {
            if (list->handles[i].processId == self)
                own.push_back(list->handles[i].handle);
        }
        return own;
    }
    return own;
}

// One connection made at a time by this process's requests, so that the one socket new
// between a request's two callbacks is its own: the lease is taken by Connecting and given
// back by Connected. A connection that fails never reports Connected: its lease runs out
// after LeaseTime, and a request that waits that long goes on without it (two new sockets
// then mean that neither is taken).
const ULONGLONG LeaseTime = 5000;
SRWLOCK leaseLock = SRWLOCK_INIT;
CONDITION_VARIABLE leaseFreed = CONDITION_VARIABLE_INIT;
// Guarded by leaseLock.
const RequestSocket* leaseHolder = nullptr;
ULONGLONG leaseTaken = 0;

void TakeLease(const RequestSocket* taker)
{
    AcquireSRWLockExclusive(&leaseLock);
    const ULONGLONG began = GetTickCount64();
    for (;;) {
        const ULONGLONG now = GetTickCount64();
        if (leaseHolder == nullptr || now - leaseTaken >= LeaseTime) {
            leaseHolder = taker;
            leaseTaken = now;
            break;
        }
        if (now - began >= LeaseTime || taker->IsCut())
            break;
        SleepConditionVariableSRW(&leaseFreed, &leaseLock, 50, 0);
    }
    ReleaseSRWLockExclusive(&leaseLock);
}

void GiveLeaseBack(const RequestSocket* holder)
{
    AcquireSRWLockExclusive(&leaseLock);
    if (leaseHolder == holder) {
        leaseHolder = nullptr;
        WakeAllConditionVariable(&leaseFreed);
    }
    ReleaseSRWLockExclusive(&leaseLock);
}

bool SameAddress(const sockaddr_storage& a, const sockaddr_storage& b)
{
    if (a.ss_family != b.ss_family)
        return false;
    if (a.ss_family == AF_INET)
        return std::memcmp(&a, &b, sizeof(sockaddr_in)) == 0;
    if (a.ss_family == AF_INET6)
        return std::memcmp(&a, &b, sizeof(sockaddr_in6)) == 0;
    return false;
}

bool SameConnection(const RequestSocket::Endpoints& a, const RequestSocket::Endpoints& b)
{
    return a.socket == b.socket && SameAddress(a.local, b.local) && SameAddress(a.peer, b.peer);
}

}  // namespace

RequestSocket::RequestSocket(int receiveBuffer) : receiveBuffer(receiveBuffer), found(false), cut(false)
{
    InitializeSRWLock(&lock);
    std::memset(&connection, 0, sizeof(connection));
    connection.socket = INVALID_SOCKET;
    // Winsock answers nothing in a process that has not started it, WinINet's first
    // connection included.
    WSADATA data;
    started = WSAStartup(MAKEWORD(2, 2), &data) == 0;
}

RequestSocket::~RequestSocket()
{
    GiveLeaseBack(this);
    if (started)
        WSACleanup();
}

bool RequestSocket::Read(SOCKET socket, Endpoints& endpoints)
{
    std::memset(&endpoints, 0, sizeof(endpoints));
    endpoints.socket = socket;
    int length = sizeof(endpoints.peer);
    if (getpeername(socket, reinterpret_cast<sockaddr*>(&endpoints.peer), &length) != 0)
        return false;
    length = sizeof(endpoints.local);
    return getsockname(socket, reinterpret_cast<sockaddr*>(&endpoints.local), &length) == 0 &&
           (endpoints.peer.ss_family == AF_INET || endpoints.peer.ss_family == AF_INET6);
}

void RequestSocket::ConnectedSockets(std::vector<Endpoints>& sockets)
{
    sockets.clear();
    for (ULONG_PTR handle : OwnHandles()) {
        Endpoints endpoints;
        // Any other kind of handle fails this (WSAENOTSOCK), unchanged.
        if (Read(static_cast<SOCKET>(handle), endpoints))
            sockets.push_back(endpoints);
    }
}

void RequestSocket::Connecting()
{
    TakeLease(this);
    std::vector<Endpoints> now;
    ConnectedSockets(now);
    AcquireSRWLockExclusive(&lock);
    before.swap(now);
    ReleaseSRWLockExclusive(&lock);
}

void RequestSocket::Connected(HINTERNET request)
{
    Endpoints chosen;
    bool have = false;
    INTERNET_DIAGNOSTIC_SOCKET_INFO info = {};
    DWORD size = sizeof(info);
    if (request != nullptr &&
        InternetQueryOptionW(request, INTERNET_OPTION_DIAGNOSTIC_SOCKET_INFO, &info, &size) &&
        info.Socket != 0 && info.Socket != static_cast<DWORD_PTR>(INVALID_SOCKET))
        have = Read(static_cast<SOCKET>(info.Socket), chosen);
    if (!have) {
        std::vector<Endpoints> now;
        ConnectedSockets(now);
        AcquireSRWLockShared(&lock);
        int fresh = 0;
        for (const Endpoints& candidate : now) {
            bool old = false;
            for (const Endpoints& seen : before)
                old = old || SameConnection(candidate, seen);
            if (!old && fresh++ == 0)
                chosen = candidate;
        }
        ReleaseSRWLockShared(&lock);
        have = fresh == 1;
    }
    GiveLeaseBack(this);
    AcquireSRWLockExclusive(&lock);
    before.clear();
    if (have) {
        connection = chosen;
        found = true;
        int current = 0;
        int length = sizeof(current);
        if (receiveBuffer > 0 &&
            getsockopt(chosen.socket, SOL_SOCKET, SO_RCVBUF, reinterpret_cast<char*>(&current), &length) ==
                0 &&
            current < receiveBuffer)
            setsockopt(chosen.socket, SOL_SOCKET, SO_RCVBUF, reinterpret_cast<const char*>(&receiveBuffer),
                       sizeof(receiveBuffer));
        // Cut before the connection was made: it ends now.
        if (cut)
            shutdown(connection.socket, SD_BOTH);
    }
    ReleaseSRWLockExclusive(&lock);
}

bool RequestSocket::Cut()
{
    AcquireSRWLockExclusive(&lock);
    bool done = false;
    if (found && !cut) {
        // A socket WinINet has closed since may have given its handle to another one.
        Endpoints now;
        if (Read(connection.socket, now) && SameConnection(now, connection))
            done = shutdown(connection.socket, SD_BOTH) == 0;
    }
    cut = true;
    ReleaseSRWLockExclusive(&lock);
    return done;
}

bool RequestSocket::IsCut() const
{
    AcquireSRWLockShared(&lock);
    const bool result = cut;
    ReleaseSRWLockShared(&lock);
    return result;
}

int RequestSocket::Peek(char* buffer, int size, DWORD milliseconds)
{
    AcquireSRWLockShared(&lock);
    const SOCKET socket = found && !cut ? connection.socket : INVALID_SOCKET;
    ReleaseSRWLockShared(&lock);
    if (socket == INVALID_SOCKET)
        return -1;
    // A handle given to another socket since is only looked at: a peek takes nothing.
    fd_set readable;
    FD_ZERO(&readable);
    FD_SET(socket, &readable);
    timeval wait = {static_cast<long>(milliseconds / 1000), static_cast<long>(milliseconds % 1000) * 1000};
    const int ready = select(0, &readable, nullptr, nullptr, &wait);
    if (ready < 0)
        return -1;
    if (ready == 0)
        return IsCut() ? -1 : NothingYet;
    const int peeked = recv(socket, buffer, size, MSG_PEEK);
    return peeked < 0 ? -1 : peeked;
}

bool RequestSocket::Found() const
{
    AcquireSRWLockShared(&lock);
    const bool result = found;
    ReleaseSRWLockShared(&lock);
    return result;
}

}  // namespace Net
}  // namespace Core
