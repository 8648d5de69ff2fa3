#pragma once
// Ctrl-C, Ctrl-Break and a closing console ask the recording to stop: the recorder stops the
// graph, lets VXDump finish its file and reports what it has. Each press counts, so that a call
// still waiting after the first one can end the run at the next. A closing console ends the
// process once its handler returns, so the handler holds that back until the report is out.
class Interruption {
public:
    static void Install();
    // How many times the recording was asked to stop so far.
    static unsigned Count();
    // The recorder has reported: a closing console may end the process now.
    static void Finished();
};
