#include "tools/p1bridge/p1bridge.h"

// The sample telegrams built in as the resource directory :/telegrams.
int main(int argc, char **argv)
{
    QString error;
    return runp1bridge(argc, argv, readsampletelegrams(QStringLiteral(":/telegrams"), error));
}
