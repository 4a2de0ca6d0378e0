#ifndef SERVICE_SERVICESWITCH_H
#define SERVICE_SERVICESWITCH_H

namespace Tollbeck {

// One row of a program's switch table (see CommandLine). Switches are compared ignoring
// case. A text ending in ':' takes a value: it matches by prefix and the rest of the argument
// is its value (a later one replaces an earlier one); any other text must match whole.
struct ServiceSwitch
{
    // What the host does when this switch wins.
    enum class Action
    {
        None,       // only carries a value for another switch ("/product:")
        Install,    // IServiceManager::Install
        Uninstall,  // IServiceManager::Uninstall
        Start,      // IServiceManager::StartInstalled
        Stop,       // IServiceManager::StopInstalled
        Run,        // runs the service object in the console
        Program,    // the program's own switch: ServiceDescription::programSwitch
    };

    const char* text;  // "/install", or "/hash:" for a switch that takes a value
    Action action;
    // Wins the moment it is read, whatever follows ("/help"); the others are only noted, and
    // after the scan the first noted one in table order wins.
    bool immediate;
};

}  // namespace Tollbeck

#endif  // SERVICE_SERVICESWITCH_H
