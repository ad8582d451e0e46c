#include <gtest/gtest.h>

#include <QCoreApplication>
#include <cstdlib>

#include "feed/HttpClient.h"

int main(int argc, char** argv) {
    // Dates and numbers follow the user's conventions; the tests fix them.
    ::setenv("LC_ALL", "C.UTF-8", 1);
    QCoreApplication app(argc, argv);
    orvanel::InitHttpGlobal();
    ::testing::InitGoogleTest(&argc, argv);
    return RUN_ALL_TESTS();
}
