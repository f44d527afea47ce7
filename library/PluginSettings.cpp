#include "PluginSettings.h"

#include "PluginPaths.h"
#include "StateXml.h"

#include <cmath>
#include <cstring>
#include <optional>

namespace PluginSettings
{
Settings settings;

namespace
{
// Far above any real settings file; a larger one is not read at all.
constexpr juce::int64 maxSettingsFileSize = 1024 * 1024;

// Only whole numbers inside the pixel range (or -1) are taken. The
// framework's var-to-int conversion is undefined for values like 1e300 and
// would turn strings, bools and arrays into arbitrary widths.
std::optional<int> widthFromJson(const juce::var& value)
{
    double number = 0.0;
    if (value.isInt() || value.isInt64())
        number = static_cast<double>(static_cast<juce::int64>(value));
    else if (value.isDouble())
        number = static_cast<double>(value);
    else
        return std::nullopt;

    if (!std::isfinite(number) || number != std::floor(number))
        return std::nullopt;
    if (number == -1.0)
        return -1;
    if (number < minPluginWidth || number > maxPluginWidth)
        return std::nullopt;
    return static_cast<int>(number);
}

} // namespace

void Load()
{
    PluginPaths::EnsureDirs();

    const juce::File file(PluginPaths::getSettingsFilePath());
    if (!file.exists())
    {
        Save();
        return;
    }
    if (!file.existsAsFile() || file.getSize() > maxSettingsFileSize)
        return;

    const auto text = file.loadFileAsString();
    if (!jsonNumbersAreReadable(text))
        return;
    const auto json = juce::JSON::parse(text);
    auto* object = json.getDynamicObject();
    if (object == nullptr)
        return;

    if (object->hasProperty("PluginWidth"))
        if (const auto width = widthFromJson(object->getProperty("PluginWidth")))
            settings.pluginWidth = *width;

    const auto& folder = object->getProperty("ExportFolder");
    if (folder.isString() && folder.toString().isNotEmpty())
        settings.exportFolder = folder.toString();
}

void Save()
{
    PluginPaths::EnsureDirs();

    auto object = std::make_unique<juce::DynamicObject>();
    object->setProperty("PluginWidth", settings.pluginWidth);
    if (settings.exportFolder.isNotEmpty())
        object->setProperty("ExportFolder", settings.exportFolder);
    const auto text = juce::JSON::toString(juce::var(object.release()), false);
    const auto bytes = text.toRawUTF8();

    PluginPaths::replaceFileContent(juce::File(PluginPaths::getSettingsFilePath()), bytes,
                                    std::strlen(bytes));
}
} // namespace PluginSettings
