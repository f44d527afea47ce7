/*
 * Formats text for the kit's writers and puts their files on disk: the parent folder is made, a
 * temporary is filled, and the commit comes last, so an early return leaves the target alone. A
 * false return comes with its reason in error.
 */
#include "KitWriting.h"

#include "Renderer.h"

namespace QuillmereRender::KitWriting
{
juce::String xmlEscaped(const juce::String& text)
{
    // The ampersand must go first: replaced later, it would escape the other results again and
    // turn &lt; into &amp;lt;.
    return text.replace("&", "&amp;").replace("<", "&lt;").replace(">", "&gt;").replace("\"", "&quot;").replace("'", "&apos;");
}

juce::String rateText(double rate)
{
    return juce::String(juce::roundToInt(rate));
}

juce::String origin(int sounds, double rate)
{
    return juce::String(sounds) + " one-shots at " + rateText(rate) + " Hz from Quillmere presets, written by quillmere-render.";
}

bool makeParentFolder(const juce::File& file, juce::String& error)
{
    const auto folder = file.getParentDirectory();
    // Two workers of one group may make its folder at the same moment; the
    // one whose mkdir loses the race finds the folder there.
    if (!folder.createDirectory() && !folder.isDirectory())
    {
        error = "cannot create the folder '" + folder.getFullPathName() + "'";
        return false;
    }
    return true;
}

bool writeText(const juce::File& target, const juce::String& text, juce::String& error)
{
    if (!makeParentFolder(target, error))
        return false;
    PendingFile file(target);
    // The two flags turn off UTF-16 and the byte order mark, which leaves plain UTF-8, and the
    // line ending is the same on every platform.
    if (!file.getTemporary().replaceWithText(text, false, false, "\n"))
    {
        error = "cannot write '" + target.getFullPathName() + "'";
        return false;
    }
    return file.commit(error);
}

bool copyFile(const juce::File& source, const juce::File& target, juce::String& error)
{
    if (!makeParentFolder(target, error))
        return false;
    PendingFile file(target);
    if (!source.copyFileTo(file.getTemporary()))
    {
        error = "cannot copy '" + source.getFullPathName() + "' to '" + target.getFullPathName() + "'";
        return false;
    }
    return file.commit(error);
}
} // namespace QuillmereRender::KitWriting
