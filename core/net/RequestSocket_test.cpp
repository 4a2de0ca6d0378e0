#include "core/net/RequestSocket.h"

#include <gtest/gtest.h>

#include <cstdio>
#include <memory>
#include <string>
#include <vector>

#include "core/win32/ScopedHandle.h"
#include "core/win32/Windows.h"
#include "testing/ScratchFolder.h"
#include "testing/SilentHttpServer.h"
#include "testing/UnixCommand.h"

using Core::Net::RequestSocket;

namespace {

// The client ends of TCP connections made in this process to a listener on 127.0.0.1, which
// keeps the accepted ends: the client ends stand for the connections WinINet makes.
class Connections
{
public:
    Connections() = default;
    ~Connections()
    {
        for (SOCKET s : clients)
            closesocket(s);
    }
    Connections(const Connections&) = delete;
    Connections& operator=(const Connections&) = delete;

    bool Listening() const { return server.Port() != 0; }

    // A new connection: its client end, with the accepted end in accepted; INVALID_SOCKET when
    // it could not be made.
    SOCKET Connect(SOCKET& accepted)
    {
        accepted = INVALID_SOCKET;
        SOCKET client = socket(AF_INET, SOCK_STREAM, IPPROTO_TCP);
        if (client == INVALID_SOCKET)
            return INVALID_SOCKET;
        clients.push_back(client);
        sockaddr_in address = {};
        address.sin_family = AF_INET;
        address.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
        address.sin_port = htons(static_cast<u_short>(server.Port()));
        if (connect(client, reinterpret_cast<sockaddr*>(&address), sizeof(address)) != 0 ||
            !server.AcceptOne(5000))
            return INVALID_SOCKET;
        accepted = server.LastAccepted();
        return client;
    }

    // Closes s, one of the client ends, now.
    void Close(SOCKET s)
    {
        for (auto it = clients.begin(); it != clients.end(); ++it) {
            if (*it == s) {
                clients.erase(it);
                break;
            }
        }
        closesocket(s);
    }

private:
    Testing::SilentHttpServer server;  // started Winsock: it outlives the client ends
    std::vector<SOCKET> clients;
};

// Whether s can still send: false once it was shut down.
bool CanSend(SOCKET s)
{
    return send(s, "x", 1, 0) == 1;
}

// What the other end sees next, waiting up to milliseconds: "closed" (the peer shut down or
// closed), "bytes" or "nothing".
std::string NextOn(SOCKET s, DWORD milliseconds)
{
    fd_set readable;
    FD_ZERO(&readable);
    FD_SET(s, &readable);
    timeval wait = {static_cast<long>(milliseconds / 1000), static_cast<long>(milliseconds % 1000) * 1000};
    if (select(0, &readable, nullptr, nullptr, &wait) != 1)
        return "nothing";
    char byte;
    return recv(s, &byte, 1, MSG_PEEK) > 0 ? "bytes" : "closed";
}

}  // namespace

class RequestSocketTest : public ::testing::Test
{
protected:
    void SetUp() override { ASSERT_TRUE(connections.Listening()) << WSAGetLastError(); }

    // A new connection's client end; its accepted end is server.
    SOCKET Connect()
    {
        const SOCKET client = connections.Connect(server);
        EXPECT_NE(INVALID_SOCKET, client) << WSAGetLastError();
        return client;
    }

    Connections connections;
    SOCKET server = INVALID_SOCKET;  // the accepted end of the last connection
};

// The connection made since the last search is found, and its accepted end (a socket of this
// process too) is left out; Cut shuts the client end down, which the server sees at once.
TEST_F(RequestSocketTest, TheNewConnectionIsFoundAndCutEndsIt)
{
    const SOCKET client = Connect();

    RequestSocket socket;
    EXPECT_FALSE(socket.Found());
    socket.Connected(nullptr);
    ASSERT_TRUE(socket.Found());
    EXPECT_TRUE(CanSend(client));
    EXPECT_TRUE(socket.Cut());
    EXPECT_TRUE(socket.IsCut());
    EXPECT_FALSE(CanSend(client)) << "the client end was not the one shut down";
    EXPECT_EQ("bytes", NextOn(server, 1000)) << "what the client sent before the cut";
    char bytes[8];
    EXPECT_EQ(1, recv(server, bytes, sizeof(bytes), 0));
    EXPECT_EQ("closed", NextOn(server, 1000));
    EXPECT_FALSE(socket.Cut()) << "a second cut does nothing";
}

// A connection some RequestSocket took is no other one's for as long as it stays open, its
// RequestSocket gone or not; once closed, its handle value given to a new connection is that
// connection's.
TEST_F(RequestSocketTest, ConnectionsTakenBeforeAreLeftOutUntilTheyClose)
{
    const SOCKET first = Connect();
    std::unique_ptr<RequestSocket> firstSocket(new RequestSocket());
    firstSocket->Connected(nullptr);
    ASSERT_TRUE(firstSocket->Found());
    firstSocket.reset();

    const SOCKET second = Connect();
    RequestSocket secondSocket;
    secondSocket.Connected(nullptr);
    ASSERT_TRUE(secondSocket.Found()) << "the first connection was taken again";
    EXPECT_TRUE(secondSocket.Cut());
    EXPECT_TRUE(CanSend(first));
    EXPECT_FALSE(CanSend(second));

    // Handle values are given lowest first: the next socket takes the first one's.
    connections.Close(first);
    const SOCKET third = Connect();
    RequestSocket thirdSocket;
    thirdSocket.Connected(nullptr);
    ASSERT_TRUE(thirdSocket.Found()) << "the closed connection still counted";
    EXPECT_TRUE(thirdSocket.Cut());
    EXPECT_FALSE(CanSend(third));
}

// Two connections made since the last search: neither is taken, and neither is touched.
TEST_F(RequestSocketTest, TwoNewConnectionsAreNeitherTaken)
{
    const SOCKET one = Connect();
    const SOCKET other = Connect();

    RequestSocket socket;
    socket.Connected(nullptr);
    EXPECT_FALSE(socket.Found());
    EXPECT_FALSE(socket.Cut());
    EXPECT_TRUE(CanSend(one));
    EXPECT_TRUE(CanSend(other));
    char buffer[8];
    EXPECT_EQ(-1, socket.Peek(buffer, sizeof(buffer), 0));
}

// A socket WinINet closed may give its handle value to another one: Cut then leaves it alone.
TEST_F(RequestSocketTest, CutLeavesAHandleGivenToAnotherSocketAlone)
{
    const SOCKET taken = Connect();
    RequestSocket socket;
    socket.Connected(nullptr);
    ASSERT_TRUE(socket.Found());

    connections.Close(taken);
    const SOCKET reused = Connect();
    ASSERT_EQ(taken, reused) << "the handle value was not given again; nothing to show";
    EXPECT_FALSE(socket.Cut());
    EXPECT_TRUE(CanSend(reused));
}

// A cut that comes before the connection is made (a stop during the connect) ends the
// connection as it is found.
TEST_F(RequestSocketTest, ACutBeforeTheConnectionEndsItAsItIsFound)
{
    RequestSocket socket;
    EXPECT_FALSE(socket.Cut());
    const SOCKET client = Connect();
    socket.Connected(nullptr);
    EXPECT_TRUE(socket.Found());
    EXPECT_FALSE(CanSend(client));
    EXPECT_EQ("closed", NextOn(server, 1000));
}

// Peek shows what has arrived and leaves it for the reader; it tells silence, a closed other
// side, and a cut socket apart.
TEST_F(RequestSocketTest, PeekLeavesTheBytesForTheReader)
{
    const SOCKET client = Connect();
    RequestSocket socket;
    socket.Connected(nullptr);
    ASSERT_TRUE(socket.Found());

    char buffer[32] = {};
    EXPECT_EQ(RequestSocket::NothingYet, socket.Peek(buffer, sizeof(buffer), 50));
    ASSERT_EQ(8, send(server, "HTTP/1.1", 8, 0));
    ASSERT_EQ(8, socket.Peek(buffer, sizeof(buffer), 1000));
    EXPECT_EQ("HTTP/1.1", std::string(buffer, 8));
    EXPECT_EQ(4, socket.Peek(buffer, 4, 0)) << "at most size bytes";
    char read[32] = {};
    ASSERT_EQ(8, recv(client, read, sizeof(read), 0));
    EXPECT_EQ("HTTP/1.1", std::string(read, 8));

    shutdown(server, SD_SEND);
    EXPECT_EQ(0, socket.Peek(buffer, sizeof(buffer), 1000));
    socket.Cut();
    EXPECT_EQ(-1, socket.Peek(buffer, sizeof(buffer), 0));
}

// The accepted end of a connection is left out of the search, and what one search of every
// handle value up to ScannedHandles costs is printed.
TEST_F(RequestSocketTest, ConnectedSocketsAreTheClientEndsAndASearchIsTimed)
{
    Connect();
    std::vector<RequestSocket::Endpoints> sockets;
    LARGE_INTEGER frequency;
    LARGE_INTEGER before;
    LARGE_INTEGER after;
    QueryPerformanceFrequency(&frequency);
    QueryPerformanceCounter(&before);
    RequestSocket::ConnectedSockets(sockets);
    QueryPerformanceCounter(&after);
    EXPECT_EQ(1u, sockets.size()) << "the client end, without the accepted one";
    printf("one search of %lu handle values: %.2f ms\n",
           static_cast<unsigned long>(RequestSocket::ScannedHandles),
           static_cast<double>(after.QuadPart - before.QuadPart) * 1000.0 / frequency.QuadPart);
}

// The search never asks the system for its list of every handle: this Wine's server crashes
// answering that while a process of the prefix starts (one started from outside, as Wine
// starts every program, has no handles yet), and every process of the prefix hangs with it.
// Searches go on while such a process starts, and the server answers them throughout.
TEST_F(RequestSocketTest, SearchesWhileAProcessStartsLeaveTheServerStanding)
{
    if (GetProcAddress(GetModuleHandleW(L"ntdll.dll"), "wine_get_version") == nullptr)
        GTEST_SKIP() << "processes are started from outside only under Wine";
    const SOCKET client = Connect();
    Testing::ScratchFolder folder("SearchesWhileAProcessStartsLeaveTheServerStanding");
    const std::string made = folder.Child("made");

    struct Searching
    {
        volatile LONG go = 1;
        volatile LONG searches = 0;
        static DWORD WINAPI Run(void* parameter)
        {
            Searching& self = *static_cast<Searching*>(parameter);
            std::vector<RequestSocket::Endpoints> sockets;
            while (self.go != 0) {
                RequestSocket::ConnectedSockets(sockets);
                InterlockedIncrement(&self.searches);
            }
            return 0;
        }
    } searching;
    Core::Win32::ScopedHandle thread(CreateThread(nullptr, 0, Searching::Run, &searching, 0, nullptr));
    ASSERT_TRUE(thread.IsValid());
    // A Wine of this prefix, started as a Unix program, starts cmd.exe: a new process of the
    // prefix that makes a folder once it runs.
    Testing::RunUnixCommand("Z:\\usr\\bin\\wine", "wine cmd.exe /c mkdir \"" + made + "\"", 60000);
    // Wine does not always tell when a Unix program ended: the folder says when cmd.exe ran.
    Core::Win32::ScopedHandle never(CreateEventW(nullptr, TRUE, FALSE, nullptr));
    bool ran = false;
    for (int i = 0; i < 600 && !ran; ++i) {
        ran = GetFileAttributesA(made.c_str()) != INVALID_FILE_ATTRIBUTES;
        if (!ran)
            WaitForSingleObject(never.Get(), 50);
    }
    InterlockedExchange(&searching.go, 0);
    EXPECT_EQ(static_cast<DWORD>(WAIT_OBJECT_0), WaitForSingleObject(thread.Get(), 30000));
    EXPECT_TRUE(ran) << "the started process never ran";
    EXPECT_GT(searching.searches, 0);
    std::vector<RequestSocket::Endpoints> sockets;
    RequestSocket::ConnectedSockets(sockets);
    ASSERT_EQ(1u, sockets.size());
    EXPECT_EQ(client, sockets[0].socket);
}
