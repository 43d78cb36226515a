#ifndef CONSOLEINPUT_H
#define CONSOLEINPUT_H

#include <QByteArray>

// Lines typed at the console, read from standard input as 8-bit text into a
// zeroed buffer with a read limit: at most limit - 1 bytes of a line are
// taken, and the rest of a longer line is skipped rather than read as the
// next line.
//
// On a terminal, a read out of its foreground goes as the kernel takes a read
// from the background: the whole job stops until it is continued. Where the
// kernel stops nothing (the process group is orphaned: the process that tied
// it to its shell, such as a wrapper script, is gone), the input has ended.
class ConsoleInput
{
public:
    // Standard input has ended before a line could be read.
    struct EndOfInput
    {
        // It ended with the terminal in another job's hands: what is on its
        // screen is that job's now.
        bool inBackground = false;
    };

    ConsoleInput() = delete;

    // Commands and the answers to most prompts: at most 497 characters.
    static constexpr int kLineBufferSize = 500;
    static constexpr int kLineLimit = 498;
    // The message server port prompts: at most 8 characters.
    static constexpr int kPortBufferSize = 10;
    static constexpr int kPortLimit = 9;

    // Flushes standard output, then reads one line. Raises EndOfInput.
    static QByteArray readLine(int bufferSize = kLineBufferSize, int limit = kLineLimit);
    // Writes the prompt and reads a line like readLine, with the terminal's
    // echo off from before the prompt shows until the line is read, when
    // standard input is a terminal (the line end is still echoed). While the
    // program is stopped meanwhile, the terminal has its settings as before;
    // continued in the foreground, the echo goes off again.
    static QByteArray readHiddenLine(const char *prompt);
};

#endif
