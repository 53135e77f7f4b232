#pragma once
// Lets the process hold as many descriptors as the system allows it: the soft limit is raised to the
// hard one, so thousands of connections fit.
void raiseDescriptorLimit();
