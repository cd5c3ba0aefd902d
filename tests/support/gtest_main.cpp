#include <winsock2.h>

#include <gtest/gtest.h>

int main(int argc, char **argv) {
    // Integration tests talk to their servers over sockets as well.
    WSADATA winsock;
    WSAStartup(MAKEWORD(2, 2), &winsock);
    testing::InitGoogleTest(&argc, argv);
    int result = RUN_ALL_TESTS();
    WSACleanup();
    return result;
}
