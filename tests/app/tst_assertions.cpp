// The tests' build keeps every Q_ASSERT, in the tests and in the product's
// library: a broken precondition ends the program that reached it, so its
// test fails instead of going on past a fault.

#include "app/terminationsignals.h"

#include <QtTest>

#include <csignal>

#include <sys/types.h>
#include <sys/wait.h>
#include <unistd.h>

namespace {

// How a child process that runs breach ends: its exit status as waitpid(2)
// gives it, or -1 when it cannot be started.
template<typename Breach>
int statusOf(Breach breach)
{
    const pid_t child = ::fork();
    if (child < 0) {
        return -1;
    }
    if (child == 0) {
        // The fatal message goes to a test log nobody reads: this child's.
        qInstallMessageHandler([](QtMsgType type, const QMessageLogContext &, const QString &) {
            if (type == QtFatalMsg) {
                ::abort();
            }
        });
        breach();
        ::_exit(0);
    }
    int status = 0;
    while (::waitpid(child, &status, 0) < 0) {
        if (errno != EINTR) {
            return -1;
        }
    }
    return status;
}

} // namespace

class tst_Assertions : public QObject
{
    Q_OBJECT

private slots:
    void brokenAssertEndsTheProgram_data()
    {
        QTest::addColumn<bool>("inTheProduct");
        QTest::newRow("in a test") << false;
        QTest::newRow("in the product's library") << true;
    }

    void brokenAssertEndsTheProgram()
    {
        QFETCH(bool, inTheProduct);
        const int status = statusOf([inTheProduct] {
            if (inTheProduct) {
                // One object per process.
                Vantle::TerminationSignals first;
                Vantle::TerminationSignals second;
            } else {
                const bool broken = true;
                Q_ASSERT(!broken);
                Q_UNUSED(broken);
            }
        });
        QVERIFY(status != -1);
        QVERIFY2(WIFSIGNALED(status) && WTERMSIG(status) == SIGABRT,
            qPrintable(QStringLiteral("the child ended with status %1, not by SIGABRT").arg(status)));
    }
};

QTEST_GUILESS_MAIN(tst_Assertions)

#include "tst_assertions.moc"
