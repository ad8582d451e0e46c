/*
 * Sets up the Qt application object and HTTP before any test runs.
 */
#include <gtest/gtest.h>

#include <QCoreApplication>

#include "feed/HttpClient.h"

int main(int argc, char** argv) {
    QCoreApplication app(argc, argv);
    orvanel::InitHttpGlobal();
    ::testing::InitGoogleTest(&argc, argv);
    return RUN_ALL_TESTS();
}
