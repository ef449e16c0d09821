#include "form/sample_forms.h"

#include <iostream>

// Prints the sample form's description, as "/formdata" answers it, for work on the editor's
// form rendering without a server.
int main()
{
    std::cout << dravo::form::sample::fieldCommandJson() << "\n";
    return 0;
}
