// korveld-web: the browser listener that `korveld --web` starts.
#include "web/web_run.h"

int main(int argc, char** argv)
{
    return korveld::WebCommand(argc, argv);
}
