#include "platform/socket/SocketLibrary.h"

#include <gtest/gtest.h>

TEST(SocketLibrary, EveryConstructionTakesOneReferenceAndAssignmentNone)
{
    const int before = SocketLibrary::references();
    {
        SocketLibrary::Reference first;
        EXPECT_EQ(SocketLibrary::references(), before + 1);
        SocketLibrary::Reference copy(first);
        EXPECT_EQ(SocketLibrary::references(), before + 2);
        SocketLibrary::Reference other;
        other = first;
        EXPECT_EQ(SocketLibrary::references(), before + 3);
    }
    EXPECT_EQ(SocketLibrary::references(), before);
}
