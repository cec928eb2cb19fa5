namespace juce
{

CommandRunner::CommandRunner()
    : Thread ("CommandRunnerThread")
{
    readBuffer.calloc ((size_t) readBufferSize);
}

CommandRunner::~CommandRunner()
{
    signalThreadShouldExit();
    killCurrentCommand();
    waitForThreadToExit (-1);
}

//==============================================================================
void CommandRunner::run()
{
    int commandCount = commandQueue.size();
    sent2Listener ("start", &commandCount, (int) sizeof (commandCount));

    for (;;)
    {
        {
            // A kill asked for while no command ran belonged to the one that has ended.
            const ScopedLock sl (killLock);
            killRequested = false;
        }

        CommandInfo command;

        {
            const decltype (commandQueue)::ScopedLockType sl (commandQueue.getLock());

            if (commandQueue.isEmpty() || threadShouldExit())
                break;

            command = commandQueue.removeAndReturn (0);
        }

        sent2Listener ("start item", &command, (int) sizeof (command));
        runOneCommand (command);
        sent2Listener ("end item", &command, (int) sizeof (command));
    }

    sent2Listener ("end all", nullptr, 0);
}

void CommandRunner::sent2Listener (String message, void* data, int size)
{
    callEachListener ([&] (CommandRunnerListener& listener)
                      { listener.commandMessageUpdate (message, data, size); });
}

bool CommandRunner::stopRunning (int timeoutMs)
{
    signalThreadShouldExit();
    killCurrentCommand();
    return waitForThreadToExit (timeoutMs);
}

void CommandRunner::killCurrentCommand()
{
    const ScopedLock sl (killLock);

    if (!childProcess.kill())
        killRequested = true;
}

//==============================================================================
void CommandRunner::runOneCommand (CommandInfo& command)
{
    bool started = false;

    {
        const ScopedLock sl (killLock);
        started = childProcess.start (command.commandLine, command.outputStreamFd);

        if (started && killRequested)
            childProcess.kill();
    }

    // Only the child writes into the stream: its reader sees the end when the child ends.
    if (command.outputStreamFd >= 0)
    {
        ::close (command.outputStreamFd);
        command.outputStreamFd = -1;
    }

    if (started)
    {
        // The kernel kills the child when this thread ends; it never ends before this
        // returns, and the child has been reaped by then.
        outputRing.clear();
        readUntilChildEnded();

        // The child has ended: whatever it wrote is delivered, a last unterminated piece too.
        deliverRemainingOutput();
        childProcess.closePipe();
    }

    command.outcome = childProcess.getOutcome();
}

void CommandRunner::readUntilChildEnded()
{
    for (;;)
    {
        if (childProcess.waitForOutput (childCheckIntervalMs))
        {
            const int got = childProcess.readProcessOutput (readChunk, readChunkSize);

            if (got > 0)
            {
                takeChildOutput (readChunk, got);
                continue;
            }

            // Every writer has closed the pipe.
            childProcess.waitForExit();
            return;
        }

        if (!childProcess.isRunning())
        {
            // Reaped while something else still holds the pipe open: take what is there now.
            for (int drained = 0; drained < maxDrainAfterExit && childProcess.waitForOutput (0);)
            {
                const int got = childProcess.readProcessOutput (readChunk, readChunkSize);

                if (got <= 0)
                    break;

                takeChildOutput (readChunk, got);
                drained += got;
            }

            return;
        }
    }
}

void CommandRunner::takeChildOutput (const char* bytes, int count)
{
    while (count > 0)
    {
        const int stored = outputRing.writeData (bytes, count);
        bytes += stored;
        count -= stored;

        deliverCompleteLines();

        // Full and without a terminator: a line longer than the ring goes out in pieces.
        if (outputRing.isFull())
            deliverPieceOfLine();
    }
}

void CommandRunner::deliverRemainingOutput()
{
    deliverCompleteLines();

    if (outputRing.getCount() > 0)
        deliverPieceOfLine();
}

void CommandRunner::deliverCompleteLines()
{
    for (;;)
    {
        const int toLineFeed = outputRing.lengthTo ('\n');
        const int toReturn = outputRing.lengthTo ('\r');

        // The farther terminator wins, so CR LF ends one line at its LF.
        const int length = toReturn > 0 ? (toLineFeed > toReturn ? toLineFeed : toReturn) : toLineFeed;

        if (length <= 0)
            return;

        outputRing.readData (readBuffer, length);
        readBuffer[length - 1] = 0;
        sent2Listener (length == toReturn ? "return line" : "new line", readBuffer, length);
    }
}

void CommandRunner::deliverPieceOfLine()
{
    const int length = outputRing.readData (readBuffer, outputRing.getCount());
    readBuffer[length] = 0;
    sent2Listener ("new line", readBuffer, length + 1);
}

} // namespace juce
