// What the Windows test program asks of the system directly, behind plain
// types: the checks are written over our own declarations, and only
// SystemSide.cpp sees <windows.h> and the system's DirectShow headers (the
// two sets of declarations cannot meet in one file). Interface pointers
// cross as void*: the same objects under either set of declarations, which
// is the point of the test.
#pragma once

#include <cstdint>
#include <string>
#include <vector>

namespace sys {

// The system's filter graph manager (CLSID_FilterGraph) as IGraphBuilder.
void* NewGraph(int32_t* hr);
int32_t GraphAdd(void* graph, void* baseFilter, const char16_t* name);
int32_t GraphConnectDirect(void* graph, void* outPin, void* inPin);
// IMediaFilter::SetSyncSource(NULL) on the graph: it runs unpaced.
int32_t GraphRemoveClock(void* graph);
int32_t GraphRun(void* graph);
int32_t GraphStop(void* graph);
// IMediaEvent::WaitForCompletion; *code gets the event code.
int32_t GraphWaitForCompletion(void* graph, uint32_t milliseconds, int32_t* code);
// The filters in the graph, by name.
std::vector<std::string> GraphFilterNames(void* graph);
void GraphRelease(void* graph);

// Whether a DLL of that file name is loaded in this process.
bool ModuleLoaded(const char* fileName);
// CoFreeUnusedLibraries without its unload delay (CoFreeUnusedLibrariesEx(0, 0)).
void FreeUnusedLibraries();

// Resources of a loaded module.
bool LoadModuleString(const char* module, uint32_t id, std::string* out);
bool VersionStrings(const char* module, std::string* fileVersion, std::string* productVersion,
                    std::vector<uint16_t>* fileNumbers);
struct DialogItem {
    int32_t id;
    std::string className;
    std::string text;
    int16_t x, y, cx, cy;
    uint32_t style, exStyle;
};
struct DialogResource {
    uint32_t style, exStyle;
    int16_t x, y, cx, cy;
    std::string caption, faceName;
    uint16_t pointSize;
    std::vector<DialogItem> items;
};
// Parses the module's extended dialog template `id`; false with a reason.
bool LoadDialogResource(const char* module, uint32_t id, DialogResource* out, std::string* why);

// A top-level window of this process with that caption: its static text
// (what a message box says). Waits up to `milliseconds` for it.
bool FindMessageBox(const char* caption, uint32_t milliseconds, std::string* text);
// Answers every such box with OK; the count answered.
int CloseMessageBoxes(const char* caption);
int CountMessageBoxes(const char* caption);

// COM on this thread: multithreaded (a host's worker) or single-threaded.
int32_t InitCom(bool multithreaded);
void UninitCom();
// A stream over system memory (CreateStreamOnHGlobal), as IStream.
void* NewSystemStream(int32_t* hr);

uint32_t CurrentThreadId();
uint64_t Milliseconds();

} // namespace sys
