#pragma once

// A folder that refuses new files, as a read-only folder does for an
// ordinary user. Root writes anywhere, so when the tests run as root the
// calling thread gives up the capabilities that let it (and threads it starts
// meanwhile inherit that); they come back when the object goes.

#include <juce_core/juce_core.h>

#include <linux/capability.h>
#include <sys/syscall.h>
#include <sys/stat.h>
#include <unistd.h>

class UnwritableFolder
{
public:
    explicit UnwritableFolder(const juce::File& folderToLock) : folder(folderToLock)
    {
        folder.createDirectory();
        chmod(folder.getFullPathName().toRawUTF8(), 0555);
        if (geteuid() == 0 && syscall(SYS_capget, &header, saved) == 0)
        {
            __user_cap_data_struct reduced[2] = {saved[0], saved[1]};
            const unsigned mask = (1u << CAP_DAC_OVERRIDE) | (1u << CAP_DAC_READ_SEARCH) | (1u << CAP_FOWNER);
            reduced[0].effective &= ~mask;
            dropped = syscall(SYS_capset, &header, reduced) == 0;
        }
    }

    ~UnwritableFolder()
    {
        if (dropped)
            syscall(SYS_capset, &header, saved);
        chmod(folder.getFullPathName().toRawUTF8(), 0755);
    }

    UnwritableFolder(const UnwritableFolder&) = delete;
    UnwritableFolder& operator=(const UnwritableFolder&) = delete;

    // Whether a file really cannot be made there now (checked, not assumed).
    bool refusesFiles() const
    {
        const auto probe = folder.getChildFile("probe");
        const bool made = probe.create().wasOk();
        if (made)
            probe.deleteFile();
        return !made;
    }

    const juce::File folder;

private:
    __user_cap_header_struct header{_LINUX_CAPABILITY_VERSION_3, 0};
    __user_cap_data_struct saved[2]{};
    bool dropped = false;
};

// The names a folder holds, sorted, hidden ones (temporaries) too: what an
// export left behind.
inline juce::StringArray namesIn(const juce::File& folder)
{
    juce::StringArray names;
    for (const auto& file : folder.findChildFiles(juce::File::findFilesAndDirectories, false))
        names.add(file.getFileName());
    names.sort(false);
    return names;
}
