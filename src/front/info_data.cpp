/*
 * Defines a data array of one zero byte and its length.
 */
#include <stdio.h>
#include "machine.h"

U8B infodat[]={
	0x00
};

U16B infolen=1;
