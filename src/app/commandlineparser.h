#pragma once

#include <QCommandLineParser>
#include <QCoreApplication>

// The executable's command-line vocabulary: a QCommandLineParser filled with
// the option table. The parser keeps the library's defaults (compacted short
// options, options after positional arguments); parse errors are left to the
// caller, which reports only unknown options.
class CommandLineParser
{
    Q_DECLARE_TR_FUNCTIONS(CommandLineParser)

public:
    CommandLineParser();

    QCommandLineParser &parser() { return m_parser; }
    const QCommandLineParser &parser() const { return m_parser; }

private:
    QCommandLineParser m_parser;
};
