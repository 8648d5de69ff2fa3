/*
 * Runs the init routines of g_Templates in table order at process load and unload. On load g_hInst
 * is stored first, so the routines can already use it; entries without a routine are skipped.
 */
#include "baseclasses/class_factory.h"
#include "baseclasses/module_instance.h"

BOOL WINAPI DllEntryPoint(HINSTANCE instance, ULONG reason, LPVOID) {
    if (reason == DLL_PROCESS_ATTACH) {
        DisableThreadLibraryCalls(instance);
        g_hInst = instance;
    }
    if (reason == DLL_PROCESS_ATTACH || reason == DLL_PROCESS_DETACH) {
        BOOL loading = reason == DLL_PROCESS_ATTACH;
        for (int i = 0; i < g_cTemplates; ++i) {
            if (g_Templates[i].initRoutine) {
                g_Templates[i].initRoutine(loading, g_Templates[i].clsid);
            }
        }
    }
    return TRUE;
}
