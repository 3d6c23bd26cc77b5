// The spine of the program: start-up in a fixed order, the message loop,
// shutdown in the reverse order, and the exit status.
#include "app/startup.h"

#include "app/identity.h"
#include "app/instance.h"
#include "app/signals.h"
#include "mailwatch/biff.h"
#include "platform/dos.h"
#include "platform/win.h"
#include "settings/account.h"
#include "settings/options.h"
#include "window/biffwin.h"
#include "window/pictures.h"
#include "window/status.h"

// What the main routine keeps for its whole run.
static struct {
    HAB hab;     // anchor block of the user-interface thread
    HMQ hmq;     // its message queue
    QMSG qmsg;   // the message the loop has just taken
} spine;

// The start-up failures, told in a message box titled with the program's name.
static const char noPictures[] = "絵はどこにいったの？";
static const char noWindow[] = "窓はどこにあるの？";
static const char noWorker[] = "メイルチェックスレッドが起動できない";

void showMessage(const char *text)
{
    WinMessageBox(HWND_DESKTOP, HWND_DESKTOP, text, programName, 0, MB_OK);
}

static int endPm(int status)
{
    if (spine.hmq) WinDestroyMsgQueue(spine.hmq);
    if (spine.hab) WinTerminate(spine.hab);
    spine.hmq = spine.hab = 0;
    return status;
}

static int failStartup()
{
    destroyBiffWindow();
    freePictures();
    return endPm(1);
}

static void runMessageLoop()
{
    while (WinGetMsg(spine.hab, &spine.qmsg, NULLHANDLE, 0, 0)) WinDispatchMsg(spine.hab, &spine.qmsg);
}

static int shutDown()
{
    biffStop();
    destroyBiffWindow();
    freePictures();
    return endPm(0);
}

// The arguments go on to the later steps as the process received them: the
// shell has expanded them already.
int appMain(int argc, char **argv)
{
    initIdentity(argc > 0 ? argv[0] : "");
    blockQuitSignals();
    // A second start on this profile only asks the first to come forward.
    if (!instanceClaim()) return 0;

    spine.hab = WinInitialize(0);
    spine.hmq = spine.hab ? WinCreateMsgQueue(spine.hab, 0) : 0;
    if (!spine.hmq) {
        diag("cannot open the display\n");
        return endPm(1);
    }
    quitOnSignals();

    if (initAccount(spine.hab, argc, argv) != 1) return endPm(1);
    statusInit(spine.hab);
    loadPictures(spine.hab);
    createBiffWindow();
    // The pictures are tested first: with both missing, only their message shows.
    if (!pictures.hbmCurrent) {
        showMessage(noPictures);
        return failStartup();
    }
    if (!hwndBiff) {
        showMessage(noWindow);
        return failStartup();
    }
    placeWindow(argc, argv);
    if (biffStart() != 1) {
        showMessage(noWorker);
        return failStartup();
    }

    runMessageLoop();
    return shutDown();
}
