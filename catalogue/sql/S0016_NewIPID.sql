select
    coalesce(max(IPMID), :USERID1) LASTID
  from
    LBR2.IPM
  where
    IPMID >= :USERID2
    and IPMID <= :USERID3