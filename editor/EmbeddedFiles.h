#pragma once

namespace velmora
{

/** One file compiled into the module: its served path, MIME type and exact bytes. */
struct EmbeddedFile
{
    const char* path;
    const char* mimeType;
    const unsigned char* data;
    int size;
};

struct EmbeddedFileTable
{
    const EmbeddedFile* rows;
    int count;
};

/** The editor page's files, generated at build time from the sources under web/, the fonts'
    npm packages, JUCE's page scripts and the generated texture. */
extern const EmbeddedFileTable webFiles;

} // namespace velmora
