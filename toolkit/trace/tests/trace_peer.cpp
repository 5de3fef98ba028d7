// A tracing process for the multi-process tests: links vxtrace.so and runs one command per line
// of its standard input, answering "ok" and the result on its standard output.
//   mode I V | active K | module NAME | logfile FOLDER PREFIX VERSION | trace K TEXT...
//   tracef K TEXT... | pack DAYS | tid | hold (takes the trace mutex and keeps it)
#include "vxtrace/vxtrace.h"

#include "platform/robust_mutex.h"

#include <iostream>
#include <sstream>
#include <string>
#include <unistd.h>

int main() {
    std::string line;
    while (std::getline(std::cin, line)) {
        std::istringstream in(line);
        std::string cmd;
        in >> cmd;
        std::string reply = "ok";
        if (cmd == "mode") {
            int index = 0, on = 0;
            in >> index >> on;
            traceSetMode(index, on);
        } else if (cmd == "active") {
            int kind = 0;
            in >> kind;
            reply += " " + std::to_string(traceIsActive(kind));
        } else if (cmd == "module") {
            std::string name;
            in >> name;
            traceSetModuleA(name.c_str());
        } else if (cmd == "logfile") {
            std::string folder, prefix, version;
            in >> folder >> prefix >> version;
            reply += " " + std::to_string(
                               traceSetLogfileA(folder.c_str(), prefix.c_str(), version.c_str()));
        } else if (cmd == "trace" || cmd == "tracef") {
            int kind = 0;
            in >> kind;
            std::string text;
            std::getline(in >> std::ws, text);
            if (cmd == "trace")
                trace(kind, text.data());
            else
                tracef(kind, "%s", text.c_str());
        } else if (cmd == "pack") {
            int days = 0;
            in >> days;
            reply += " " + std::to_string(tracePackLogfilesA(days, nullptr));
        } else if (cmd == "tid") {
            reply += " " + std::to_string(gettid());
        } else if (cmd == "hold") {
            static auto mutex = plat::NamedRobustMutex::open("Global\\vxtraceDLL");
            reply += mutex && mutex->lock(1000) ? " 1" : " 0";
        } else {
            reply = "unknown " + cmd;
        }
        std::cout << reply << std::endl;
    }
    return 0;
}
