#!/bin/bash

/usr/sbin/birdc 'restart "Peer*12*"'
